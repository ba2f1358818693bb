#pragma once

namespace ffmpeg {

// FFmpeg's informational chatter (muxer passes, encoder statistics at each file's end) is not for
// our users; errors still reach stderr. A level someone set on purpose is left alone. Call it
// from the thread that sets up the FFmpeg service, before that service starts threads of its own.
void quietLogs();

} // namespace ffmpeg
