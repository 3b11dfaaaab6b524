/*
 * Holds the one sender record, whose entries start out null.
 */
#include "game.h"

game_send_record game_send;
