#pragma once

class FfmpegMovieWriter;

// The writers of this process that have a take open. When the process ends without the quit path
// running (the X server went away and the toolkit calls exit()), they are finished from an exit
// handler, so the take is a standard movie already and not just a recoverable one.
//
// This is process-wide by nature: exit handlers take no argument.
namespace WritersInFlight {

void add(FfmpegMovieWriter* writer);
void remove(FfmpegMovieWriter* writer);
// Finishes every registered writer with what it has (see FfmpegMovieWriter::finishForExit).
void finishAll();

} // namespace WritersInFlight
