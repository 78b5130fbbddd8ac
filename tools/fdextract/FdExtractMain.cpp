// kova-fdextract: writes the HII forms of a firmware device image's
// drivers as package lists, so that tests and the simulator can take real
// forms from an image without keeping any of it.
//
//   kova-fdextract IMAGE.fd OUTDIR
//
// For each driver that carries a forms package, OUTDIR/<name>.hpk holds
// its package list (named after the driver's user-interface name, else
// its file GUID), and one line is printed:
//
//   <name> <file GUID> forms <n> strings <m> <formset GUID>/<first class GUID or "none"> ...
//
// Exit status 1 when the image cannot be read or is damaged, or a file
// cannot be written; 2 for a bad command line.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "tools/fdextract/FirmwareImage.h"
#include "tools/fdextract/HiiPackageScan.h"

namespace {

constexpr int kExitError = 1;
constexpr int kExitUsage = 2;

// Names come from the image: keep them to characters every file system
// takes, and never a path.
std::string FileNameFor(const std::u16string &UiName) {
  std::string Name;
  for (char16_t C : UiName) {
    bool Plain = (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9') || C == '-' || C == '_' ||
                 (C == '.' && !Name.empty());
    Name += Plain ? static_cast<char>(C) : '_';
  }
  return Name;
}

// A driver's first formset is NAME.hpk, its later ones NAME-2.hpk on.
std::string ListSuffix(size_t FormsIndex) { return FormsIndex == 0 ? "" : "-" + std::to_string(FormsIndex + 1); }

std::string Describe(const fdextract::DriverPackages &Driver, const std::string &Name) {
  std::string Line = Name + " " + fdextract::FormatGuid(Driver.File) + " forms " + std::to_string(Driver.Forms.size()) +
                     " strings " + std::to_string(Driver.Strings.size());
  for (const std::vector<UINT8> &Forms : Driver.Forms) {
    fdextract::FormsetSummary Formset = fdextract::DescribeFormset(Forms);
    Line += " " + fdextract::FormatGuid(Formset.FormSetGuid) + "/" +
            (Formset.FirstClassGuid ? fdextract::FormatGuid(*Formset.FirstClassGuid) : std::string("none"));
  }
  return Line;
}

}  // namespace

int main(int Argc, char **Argv) {
  if (Argc != 3) {
    std::cerr << "usage: kova-fdextract IMAGE.fd OUTDIR\n";
    return kExitUsage;
  }
  std::string Error;
  std::optional<fdextract::FirmwareImage> Image = fdextract::ReadFirmwareImage(Argv[1], &Error);
  if (!Image) {
    std::cerr << "kova-fdextract: " << Error << "\n";
    return kExitError;
  }
  std::filesystem::path OutDir = Argv[2];
  std::error_code Failure;
  std::filesystem::create_directories(OutDir, Failure);
  if (Failure) {
    std::cerr << "kova-fdextract: " << OutDir.string() << ": " << Failure.message() << "\n";
    return kExitError;
  }
  std::set<std::string> Used;
  for (const fdextract::DriverPackages &Driver : fdextract::CollectDriverPackages(*Image)) {
    std::string Guid = fdextract::FormatGuid(Driver.File);
    std::string Name = Driver.UiName.empty() ? Guid : FileNameFor(Driver.UiName);
    if (Used.count(Name) != 0) {
      Name += "-" + Guid;
    }
    Used.insert(Name);
    for (size_t K = 0; K < Driver.Forms.size(); K++) {
      std::vector<UINT8> List = fdextract::BuildPackageList(Driver, K);
      std::filesystem::path Path = OutDir / (Name + ListSuffix(K) + ".hpk");
      std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
      Out.write(reinterpret_cast<const char *>(List.data()), static_cast<std::streamsize>(List.size()));
      if (!Out.flush()) {
        std::cerr << "kova-fdextract: " << Path.string() << ": cannot be written\n";
        return kExitError;
      }
    }
    std::cout << Describe(Driver, Name) << "\n";
  }
  return 0;
}
