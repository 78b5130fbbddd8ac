// kova-strpack: compiles language files into an HII package list held by
// a C++ source file of firmware code, and the names of its string ids into
// a header.
//
//   kova-strpack --guid <package-list GUID> --symbol <C symbol> --out <file.cpp> [--header <file.h>]
//                <language files...>
//
// A language file is UTF-8 text for one language:
//
//   # Comment lines start with '#'; blank lines are ignored.
//   language en-US          the first line: the RFC 4646 language code
//   name 1                  the id of the string that names the language
//   1 English               <id> <text>: a decimal id 1-65535, one space or
//   2 Main\tAdvanced        tab, then the text to the end of the line
//   40 STR_SAVE_AND_EXIT Save & Exit Setup
//                           <id> <name> <text>: the id's name, STR_ and
//                           upper-case letters, digits and _, then one
//                           space or tab and the text
//
// Texts take the escapes \n, \r, \t, \\ and \uXXXX; characters outside the
// Basic Multilingual Plane cannot be stored (the packages hold UCS-2). A
// text that begins with "STR_" writes its S as \u0053. Names do not reach
// the package: its bytes are those of the same files without names.
//
// A name given in one file names the id in every file, so one file (the
// driver's English one) can carry them; a file that repeats a name must
// give the same one. With --header, every id needs a name, and the header
// defines one constexpr EFI_STRING_ID per name.
//
// An id defined twice in a file, an id of 0 or above 65535, a malformed
// line or name, a name given to two ids, two names for one id, or (with
// --header) an id without a name is an error reported as "file:line:
// message" with exit status 1 (2 for a bad command line).
//
// The output defines, 8-aligned and exported from a module,
//   extern "C" const UINT8 <symbol>[]   the package list: its header, one
//                                        string package per file in the
//                                        order given, the end package
//   extern "C" const UINTN <symbol>Size
// The string packages hold one STRING_UCS2 block per id in id order, with
// SKIP blocks over ids a language lacks.
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/hii/PackageListBuilder.h"
#include "tools/hii/StringNameTable.h"
#include "tools/hii/StringPackageBuilder.h"
#include "tools/hii/StringSourceFile.h"

namespace {

constexpr int kExitError = 1;
constexpr int kExitUsage = 2;

struct Options {
  std::string Guid;
  std::string Symbol;
  std::string Out;
  std::string Header;
  std::vector<std::string> Inputs;
};

int Usage(const std::string &Why) {
  std::cerr << "kova-strpack: " << Why << "\n"
            << "usage: kova-strpack --guid <package-list GUID> --symbol <C symbol> --out <file.cpp> [--header "
               "<file.h>] <language files...>\n";
  return kExitUsage;
}

bool IsSymbol(const std::string &Name) {
  if (Name.empty() || (Name[0] >= '0' && Name[0] <= '9')) {
    return false;
  }
  for (char C : Name) {
    bool Ok = (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9') || C == '_';
    if (!Ok) {
      return false;
    }
  }
  return true;
}

std::string BaseName(const std::string &Path) {
  size_t Slash = Path.find_last_of('/');
  return Slash == std::string::npos ? Path : Path.substr(Slash + 1);
}

bool WriteFile(const std::string &Path, const std::string &Text) {
  std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
  Out << Text;
  if (!Out.flush()) {
    std::cerr << Path << ": cannot write the file\n";
    return false;
  }
  return true;
}

bool ReadFile(const std::string &Path, std::string &Out) {
  std::ifstream In(Path, std::ios::binary);
  if (!In) {
    return false;
  }
  std::ostringstream Text;
  Text << In.rdbuf();
  Out = Text.str();
  return true;
}

}  // namespace

int main(int Argc, char **Argv) {
  Options O;
  for (int I = 1; I < Argc; I++) {
    std::string Arg = Argv[I];
    std::string *Value = Arg == "--guid" ? &O.Guid : Arg == "--symbol" ? &O.Symbol : Arg == "--out" ? &O.Out
                        : Arg == "--header" ? &O.Header
                                            : nullptr;
    if (Value != nullptr) {
      if (I + 1 == Argc) {
        return Usage(Arg + " needs a value");
      }
      *Value = Argv[++I];
    } else if (Arg.rfind("--", 0) == 0) {
      return Usage("unknown option " + Arg);
    } else {
      O.Inputs.push_back(Arg);
    }
  }
  std::optional<EFI_GUID> Guid = hiibuild::ParseGuid(O.Guid);
  if (!Guid) {
    return Usage("--guid needs a GUID such as 8be4df61-93ca-11d2-aa0d-00e098032b8c");
  }
  if (!IsSymbol(O.Symbol)) {
    return Usage("--symbol needs a C identifier");
  }
  if (O.Out.empty() || O.Inputs.empty()) {
    return Usage("--out and at least one language file are needed");
  }

  hiibuild::PackageListBuilder List(*Guid);
  hiibuild::StringNameTable StringNames;
  std::vector<hiibuild::StringSource> Sources;
  std::vector<std::string> Names;
  for (const std::string &Input : O.Inputs) {
    std::string Text;
    if (!ReadFile(Input, Text)) {
      std::cerr << Input << ": cannot read the file\n";
      return kExitError;
    }
    hiibuild::StringSource Source;
    hiibuild::SourceError Error;
    if (!hiibuild::ParseStringSource(Text, Input, Source, Error) || !StringNames.Add(Source, Input, Error)) {
      std::cerr << Error.Text() << "\n";
      return kExitError;
    }
    hiibuild::StringPackageBuilder Package(Source.Language, Source.LanguageName);
    for (const auto &String : Source.Strings) {
      Package.Add(String.first, String.second);
    }
    List.Add(Package.Build());
    Names.push_back(BaseName(Input));
    Sources.push_back(Source);
  }
  if (!O.Header.empty()) {
    for (size_t I = 0; I < Sources.size(); I++) {
      hiibuild::SourceError Error;
      if (!StringNames.CheckNamed(Sources[I], O.Inputs[I], Error)) {
        std::cerr << Error.Text() << "\n";
        return kExitError;
      }
    }
  }

  if (!WriteFile(O.Out, hiibuild::PackageListSource(List.Build(), O.Symbol, Names))) {
    return kExitError;
  }
  if (!O.Header.empty() && !WriteFile(O.Header, StringNames.Header(Names))) {
    return kExitError;
  }
  return 0;
}
