// Files and arguments for the zelvo-tool commands: whole-file reads and atomic writes (those of
// package/file_io.h, with a one-line reason for a refusal), PNG encoding and the small number
// parsers of the options.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zelvo::tool {

// The whole file; false with a one-line reason.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error);

// Replaces `path` by a file holding the bytes, atomically (a new file gets the ordinary mode, an
// existing one keeps its own); on failure `path` is untouched and nothing is left beside it.
bool WriteFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes,
                         std::string* error);

// RGB rows (3 bytes a pixel, tightly packed) as PNG bytes.
bool EncodePng(const std::vector<uint8_t>& rgb, int width, int height, std::vector<uint8_t>* png);

// A decimal integer inside [low, high]; false for anything else.
bool ParseInt(const char* text, int low, int high, int* value);
// "WxH" with both inside [low, high].
bool ParseSize(const char* text, int low, int high, int* width, int* height);

// What keeps face image k of a panorama from being shown ("image 2 is not square (64 x 32)"),
// as the viewer's loader refuses it; empty for a face it takes.
std::string FaceDamage(const std::vector<uint8_t>& image, size_t k);

// Prints "zelvo-tool COMMAND: MESSAGE" on stderr and returns 1, the status of a refusal.
int Refuse(const char* command, const std::string& message);

// The text as a JSON string, quotes included.
std::string JsonString(const std::string& text);

}  // namespace zelvo::tool
