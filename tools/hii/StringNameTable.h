// The names of a package's string ids, gathered over its language files,
// and the header of named constants that firmware code includes:
//
//   constexpr EFI_STRING_ID STR_SAVE_AND_EXIT = 40;
//
// A name may be given in any of the files; an id keeps one name in all of
// them and a name belongs to one id.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tools/hii/StringSourceFile.h"

namespace hiibuild {

class StringNameTable {
 public:
  // False, with the first error, when the file gives an id a second name
  // or gives a name that another id has.
  bool Add(const StringSource &Source, const std::string &FileName, SourceError &Error);

  // False, with the first id of the file that no file has named.
  bool CheckNamed(const StringSource &Source, const std::string &FileName, SourceError &Error) const;

  // The header, its first comment naming the inputs.
  std::string Header(const std::vector<std::string> &Inputs) const;

 private:
  struct Place {
    EFI_STRING_ID Id = 0;
    std::string Name;
    std::string Where;  // "file:line"
  };
  std::map<EFI_STRING_ID, Place> m_byId;
  std::map<std::string, Place> m_byName;
};

}  // namespace hiibuild
