#include "case_files.h"

#include <utility>

#include "codec_folder.h"

namespace census {

std::string WithCaseFiles(const std::string& text, const fs::path& library) {
  if (text.find('{') == std::string::npos) return text;
  const fs::path fonts = FindCodecFolder(library) / "fonts";
  const fs::path fixtures = OSTREL_CENSUS_FIXTURES;
  const std::pair<const char*, fs::path> files[] = {
      {"{font}", fonts / "DejaVuSans.ttf"},
      {"{fonts}", fonts},
      {"{ass}", fixtures / "census.ass"},
      {"{srt}", fixtures / "census.srt"},
  };
  std::string expanded = text;
  for (const auto& [placeholder, file] : files) {
    const std::string path = file.string();
    for (std::size_t at = expanded.find(placeholder); at != std::string::npos;
         at = expanded.find(placeholder, at + path.size())) {
      expanded.replace(at, std::char_traits<char>::length(placeholder), path);
    }
  }
  return expanded;
}

}  // namespace census
