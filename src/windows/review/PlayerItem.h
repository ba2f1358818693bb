#pragma once

#include "platform/media/MediaTime.h"

// The movie loaded in the player, with the in- and out-points the interactive trimming
// recorded: the reverse playback end time is the in-point, the forward one the out-point.
// Both stay invalid until a trim is confirmed.
struct PlayerItem {
    MediaTime duration = MediaTime::invalid();
    MediaTime reversePlaybackEndTime = MediaTime::invalid();
    MediaTime forwardPlaybackEndTime = MediaTime::invalid();
};
