#include "counted.h"

namespace OGF
{

Counted::~Counted() = default;

void Counted::unref() const
{
    // acq_rel: the thread that deletes must see every write made through other references.
    if (nb_refs_.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete this;
}

} // namespace OGF
