#include "port/null_port.h"
