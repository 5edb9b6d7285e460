// Files a case's text names, written as placeholders so that the table
// reads the same on every machine: "{font}" is the bundled font
// (lostrel-N/fonts/DejaVuSans.ttf beside the library), "{fonts}" its folder,
// "{ass}" and "{srt}" the census's subtitle files (tools/census/fixtures).
#pragma once

#include <filesystem>
#include <string>

namespace census {

namespace fs = std::filesystem;

// `text` with each placeholder replaced by its file's absolute path; the
// codec folder is the one beside `library`. Paths hold no ':' or ',', so
// they need no escaping in a description.
std::string WithCaseFiles(const std::string& text, const fs::path& library);

}  // namespace census
