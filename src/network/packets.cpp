#include "network/packets.h"
