// Whole-file helpers. Files are opened, used and closed within one call.
#pragma once

#include <string>

// The file's bytes as they stand; empty when the file does not exist. A file
// that exists but cannot be read raises std::runtime_error.
std::string ReadWholeFile(const std::string& name);

// The file's bytes; raises std::runtime_error when the file does not exist.
std::string ReadExistingFile(const std::string& name);

// Creates or replaces the file with exactly `text`. Never raises: a failure is
// reported as "WriteFileString:" + name, and the old file stays as it was.
// True when the file was written.
bool WriteFileString(const std::string& name, const std::string& text);

// Keeps at most the last n + 1 bytes of the file; a shorter one is untouched.
// Returns whether the file was cut. Read failures raise.
bool TrimFileToSize(const std::string& name, std::size_t n);

// TrimFileToSize, then drops the line the cut left incomplete. Never raises.
void TrimFileToSizeCosmetic(const std::string& name, std::size_t n);

bool FileExists(const std::string& name);
