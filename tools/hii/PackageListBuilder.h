// HII package lists as bytes: the list header (GUID, length), the
// packages, the END package. The raw switches make malformed lists for
// tests.
//
//   std::vector<UINT8> List = hiibuild::PackageListBuilder(Guid)
//                                 .Add(hiibuild::StringPackageBuilder("en-US", 1).Add(1, u"English").Build())
//                                 .Add(EFI_HII_PACKAGE_FORMS, FormBytes)
//                                 .Build();
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/Protocol/HiiPackages.h"

namespace hiibuild {

// A package: its header (length, type), then the payload.
std::vector<UINT8> MakePackage(UINT8 Type, const std::vector<UINT8> &Payload);
// A GUID package: the GUID, then the data.
std::vector<UINT8> MakeGuidPackage(const EFI_GUID &Guid, const std::vector<UINT8> &Data);

class PackageListBuilder {
 public:
  explicit PackageListBuilder(const EFI_GUID &Guid) : m_guid(Guid) {}

  // A whole package, header included.
  PackageListBuilder &Add(const std::vector<UINT8> &Package);
  PackageListBuilder &Add(UINT8 Type, const std::vector<UINT8> &Payload) { return Add(MakePackage(Type, Payload)); }

  // Raw mode: leave the END package out, or write another PackageLength.
  PackageListBuilder &WithoutEnd() {
    m_end = false;
    return *this;
  }
  PackageListBuilder &DeclaredLength(UINT32 Length) {
    m_declaredLength = Length;
    return *this;
  }

  std::vector<UINT8> Build() const;

 private:
  EFI_GUID m_guid;
  std::vector<UINT8> m_packages;
  bool m_end = true;
  std::optional<UINT32> m_declaredLength;
};

// "8be4df61-93ca-11d2-aa0d-00e098032b8c", either case.
std::optional<EFI_GUID> ParseGuid(const std::string &Text);

// A C++ source file of firmware code that defines the list as
//   extern "C" const UINT8 <Symbol>[] (8-aligned, exported)
//   extern "C" const UINTN <Symbol>Size
// Inputs are named in its first comment.
std::string PackageListSource(const std::vector<UINT8> &List, const std::string &Symbol,
                              const std::vector<std::string> &Inputs);

}  // namespace hiibuild
