// The command line of screenmat. The program takes no argument: everything
// it needs comes from the files of its working folder (RPA.input above all).
#pragma once

// Answers a command line with arguments, before any file is read or written:
// -h or --help alone prints the program's use on standard output (status 0);
// anything else is refused on standard error (status 1). Only the process
// with inode 1 prints, so that a job of several processes answers once.
// Returns the exit status.
int answer_arguments(int argc, const char* const* argv, int inode);
