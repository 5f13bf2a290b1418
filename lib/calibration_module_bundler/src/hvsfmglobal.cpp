#include "hvsfmglobal.h"
