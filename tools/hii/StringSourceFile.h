// The language files of the string-package compiler, read into ids, texts
// and the names given to ids. The format is described at the top of
// StringPackageCompiler.cpp.
#pragma once

#include <map>
#include <string>

#include "platform/Protocol/HiiPackages.h"

namespace hiibuild {

struct StringSource {
  std::string Language;
  EFI_STRING_ID LanguageName = 0;
  std::map<EFI_STRING_ID, std::u16string> Strings;
  std::map<EFI_STRING_ID, std::string> Names;  // the ids this file names
  std::map<EFI_STRING_ID, unsigned> Lines;     // where each id is defined
};

struct SourceError {
  std::string File;
  unsigned Line = 0;
  std::string Message;
  // "file:line: message"
  std::string Text() const { return File + ":" + std::to_string(Line) + ": " + Message; }
};

// False, with the first error, when the text is not a valid language file.
bool ParseStringSource(const std::string &Text, const std::string &FileName, StringSource &Out, SourceError &Error);

}  // namespace hiibuild
