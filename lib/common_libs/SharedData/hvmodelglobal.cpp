#include "hvmodelglobal.h"
