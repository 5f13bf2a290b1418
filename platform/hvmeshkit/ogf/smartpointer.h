/*
 * Keeps a reference count inside the pointed-to object in step with the number of holders: copying
 * calls ref(), letting go calls unref(), and moving transfers the reference without touching the
 * count.
 */
#ifndef OGF_SMARTPOINTER_H
#define OGF_SMARTPOINTER_H

namespace OGF
{

// Holds a reference on a Counted object (T derives from Counted); the last holder deletes it.
template <class T> class SmartPointer
{
public:
    SmartPointer() = default;
    SmartPointer(T* p) : p_(p) { acquire(); }
    SmartPointer(const SmartPointer& o) : p_(o.p_) { acquire(); }
    SmartPointer(SmartPointer&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
    ~SmartPointer() { release(); }

    SmartPointer& operator=(const SmartPointer& o)
    {
        // The new object is referenced before the old one is released, since releasing the old one
        // may destroy something that kept the new one alive.
        if (o.p_ != p_) {
            T* old = p_;
            p_ = o.p_;
            acquire();
            if (old)
                old->unref();
        }
        return *this;
    }
    // The temporary takes its own reference first, so assigning the pointer already held goes from
    // count 1 to 2 and back to 1 without deleting the object.
    SmartPointer& operator=(T* p) { return *this = SmartPointer(p); }
    SmartPointer& operator=(SmartPointer&& o) noexcept
    {
        if (this != &o) {
            release();
            p_ = o.p_;
            o.p_ = nullptr;
        }
        return *this;
    }

    T* get() const { return p_; }
    T* operator->() const { return p_; }
    T& operator*() const { return *p_; }
    explicit operator bool() const { return p_ != nullptr; }
    bool is_null() const { return p_ == nullptr; }
    void reset() { release(); }

private:
    void acquire()
    {
        if (p_)
            p_->ref();
    }
    void release()
    {
        if (p_)
            p_->unref();
        p_ = nullptr;
    }
    T* p_ = nullptr;
};

} // namespace OGF

#endif
