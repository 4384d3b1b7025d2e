// The image files of a scan and the job an acquisition belongs to (module scanserver).
// Main thread only.
#pragma once

#include <string>

namespace scanserver {

// The folder of the image files, evaluated anew on each call: the environment variable
// "temp" if not empty, else "tmp", else the folder of the program file. Taken unchanged.
std::string ImageFolder();

// The image file path: the folder, "/sctmp" and the extension (".bmp" or ".jpg").
std::string ImagePath(const std::string& Extension);

// Notes the job that is open when a scan is enabled. An image that the acquisition delivers
// after another job has opened belongs to no open job and is dropped (neither written nor
// made ready), so a slow multi-image acquisition never hands its pictures to a later job.
void NoteAcquisitionJob();

}  // namespace scanserver
