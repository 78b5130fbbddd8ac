// A small driver with HII Config Access for tests of configuration
// strings: a handle with its device path and Config Access, a package
// list registered on it, and as its storage one buffer varstore and a set
// of name/value pairs. It answers as a UEFI driver does, converting its
// buffer with the platform's BlockToConfig and ConfigToBlock, and keeps
// every string it was given.
//
// Use:
//   ConfigAccessTestDriver Driver(M, Database, Routing, PathBytes);
//   EFI_HII_HANDLE List = Driver.Install(kListGuid);
//   Driver.Storage = {...}; Driver.Values[u"Mode"] = u"0001";
//   ... Driver.Extracts, Driver.Routes ...
//   Driver.Answer = [](const std::u16string &Request) { return u"GUID=..."; };
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/Protocol/DevicePath.h"
#include "platform/Protocol/HiiConfigAccess.h"
#include "sim/services/HiiConfigRouting.h"
#include "sim/services/HiiDatabase.h"
#include "sim/Machine.h"
#include "sim/services/PoolMemory.h"
#include "sim/services/ProtocolDatabase.h"
#include "tools/hii/PackageListBuilder.h"
#include "tools/hii/StringPackageBuilder.h"

namespace sim::testing {

// Bytes as lower-case hex in memory order.
inline std::u16string HexText(const void *Data, size_t Size) {
  static const char16_t kDigits[] = u"0123456789abcdef";
  std::u16string Out;
  for (size_t K = 0; K < Size; K++) {
    uint8_t Byte = static_cast<const uint8_t *>(Data)[K];
    Out += kDigits[Byte >> 4];
    Out += kDigits[Byte & 0xF];
  }
  return Out;
}

// "GUID=...&NAME=...&PATH=..." as UEFI spells it.
inline std::u16string ConfigHeaderText(const EFI_GUID &Guid, const std::u16string &Name,
                                       const std::vector<uint8_t> &Path) {
  std::u16string NameHex;
  for (char16_t C : Name) {
    uint8_t Bytes[2] = {static_cast<uint8_t>(C >> 8), static_cast<uint8_t>(C)};
    NameHex += HexText(Bytes, 2);
  }
  return u"GUID=" + HexText(&Guid, sizeof(Guid)) + u"&NAME=" + NameHex + u"&PATH=" + HexText(Path.data(), Path.size());
}

class ConfigAccessTestDriver {
 public:
  ConfigAccessTestDriver(Machine &M, HiiDatabase &Database, HiiConfigRouting &Routing, std::vector<uint8_t> Path)
      : m_machine(M), m_database(Database), m_routing(Routing), m_path(std::move(Path)) {
    m_bound.Access = {ExtractConfig, RouteConfig, Callback};
    m_bound.Self = this;
  }

  // The handle with the device path and Config Access, and a package list
  // (one string package) registered on it.
  EFI_HII_HANDLE Install(const EFI_GUID &ListGuid) {
    EXPECT_EQ(m_machine.Protocols().InstallProtocolInterface(&Handle, &gEfiDevicePathProtocolGuid,
                                                             EFI_NATIVE_INTERFACE, m_path.data()),
              EFI_SUCCESS);
    EXPECT_EQ(m_machine.Protocols().InstallProtocolInterface(&Handle, &gEfiHiiConfigAccessProtocolGuid,
                                                             EFI_NATIVE_INTERFACE, &m_bound.Access),
              EFI_SUCCESS);
    std::vector<UINT8> List = hiibuild::PackageListBuilder(ListGuid)
                                  .Add(hiibuild::StringPackageBuilder("en-US", 1).Add(1, u"English").Build())
                                  .Build();
    EFI_HII_DATABASE_PROTOCOL *Db = m_database.Protocol();
    EFI_HII_HANDLE HiiHandle = nullptr;
    EXPECT_EQ(Db->NewPackageList(Db, reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER *>(List.data()), Handle,
                                 &HiiHandle),
              EFI_SUCCESS);
    return HiiHandle;
  }
  EFI_HII_CONFIG_ACCESS_PROTOCOL *Access() { return &m_bound.Access; }
  const std::vector<uint8_t> &Path() const { return m_path; }

  EFI_HANDLE Handle = nullptr;
  std::vector<uint8_t> Storage;
  // Name/value pairs: the name and its value's hex digits.
  std::map<std::u16string, std::u16string> Values;
  // The strings ExtractConfig and RouteConfig were given, in order.
  std::vector<std::u16string> Extracts;
  std::vector<std::u16string> Routes;
  // When set, ExtractConfig answers with its text for the request.
  std::function<std::u16string(const std::u16string &Request)> Answer;
  // Runs at the start of every call.
  std::function<void()> During;

 private:
  struct Bound {
    EFI_HII_CONFIG_ACCESS_PROTOCOL Access;
    ConfigAccessTestDriver *Self;
  };
  static ConfigAccessTestDriver *From(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This) {
    return reinterpret_cast<const Bound *>(This)->Self;
  }

  // Where the header ends: behind the value of "&PATH=".
  static size_t HeaderEnd(const std::u16string &Text) {
    size_t Path = Text.find(u"&PATH=");
    if (Path == std::u16string::npos) {
      return std::u16string::npos;
    }
    size_t End = Text.find(u'&', Path + 1);
    return End == std::u16string::npos ? Text.size() : End;
  }
  // The '&'-separated elements behind the header.
  static std::vector<std::pair<size_t, std::u16string>> Elements(const std::u16string &Text, size_t From) {
    std::vector<std::pair<size_t, std::u16string>> Out;
    size_t Pos = From;
    while (Pos < Text.size()) {
      size_t Next = Text.find(u'&', Pos + 1);
      size_t End = Next == std::u16string::npos ? Text.size() : Next;
      if (End > Pos + 1) {
        Out.push_back({Pos, Text.substr(Pos + 1, End - Pos - 1)});
      }
      Pos = End;
    }
    return Out;
  }
  CHAR16 *PoolCopy(const std::u16string &Text) {
    auto *Out = static_cast<CHAR16 *>(m_machine.Memory().Allocate(EfiBootServicesData, (Text.size() + 1) * 2));
    std::memcpy(Out, Text.c_str(), (Text.size() + 1) * 2);
    return Out;
  }

  static EFI_STATUS EFIAPI ExtractConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, const CHAR16 *Request,
                                         EFI_STRING *Progress, EFI_STRING *Results) {
    ConfigAccessTestDriver *Self = From(This);
    const std::u16string Text = Request != nullptr ? std::u16string(Request) : std::u16string();
    Self->Extracts.push_back(Text);
    *Progress = const_cast<CHAR16 *>(Request);
    if (Self->During) {
      Self->During();
    }
    if (Self->Answer) {
      *Results = Self->PoolCopy(Self->Answer(Text));
      *Progress = const_cast<CHAR16 *>(Request) + Text.size();
      return EFI_SUCCESS;
    }
    if (Text.find(u"&OFFSET=") != std::u16string::npos) {
      EFI_HII_CONFIG_ROUTING_PROTOCOL *Routing = Self->m_routing.Protocol();
      return Routing->BlockToConfig(Routing, Request, Self->Storage.data(), Self->Storage.size(), Results, Progress);
    }
    size_t End = HeaderEnd(Text);
    if (End == std::u16string::npos) {
      return EFI_INVALID_PARAMETER;
    }
    std::u16string Out = Text.substr(0, End);
    for (const auto &[Where, Name] : Elements(Text, End)) {
      auto Found = Self->Values.find(Name);
      if (Found == Self->Values.end()) {
        *Progress = const_cast<CHAR16 *>(Request) + Where;
        return EFI_NOT_FOUND;
      }
      Out += u"&" + Name + u"=" + Found->second;
    }
    *Results = Self->PoolCopy(Out);
    *Progress = const_cast<CHAR16 *>(Request) + Text.size();
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI RouteConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, const CHAR16 *Configuration,
                                       EFI_STRING *Progress) {
    ConfigAccessTestDriver *Self = From(This);
    const std::u16string Text = Configuration != nullptr ? std::u16string(Configuration) : std::u16string();
    Self->Routes.push_back(Text);
    *Progress = const_cast<CHAR16 *>(Configuration);
    if (Self->During) {
      Self->During();
    }
    if (Text.find(u"&OFFSET=") != std::u16string::npos) {
      EFI_HII_CONFIG_ROUTING_PROTOCOL *Routing = Self->m_routing.Protocol();
      UINTN Size = Self->Storage.size();
      return Routing->ConfigToBlock(Routing, Configuration, Self->Storage.data(), &Size, Progress);
    }
    size_t End = HeaderEnd(Text);
    if (End == std::u16string::npos) {
      return EFI_INVALID_PARAMETER;
    }
    for (const auto &[Where, Element] : Elements(Text, End)) {
      size_t Equals = Element.find(u'=');
      if (Equals == std::u16string::npos) {
        *Progress = const_cast<CHAR16 *>(Configuration) + Where;
        return EFI_INVALID_PARAMETER;
      }
      Self->Values[Element.substr(0, Equals)] = Element.substr(Equals + 1);
    }
    *Progress = const_cast<CHAR16 *>(Configuration) + Text.size();
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI Callback(const EFI_HII_CONFIG_ACCESS_PROTOCOL *, UINTN, EFI_QUESTION_ID, UINT8,
                                    EFI_IFR_TYPE_VALUE *, EFI_BROWSER_ACTION_REQUEST *) {
    return EFI_UNSUPPORTED;
  }

  Machine &m_machine;
  HiiDatabase &m_database;
  HiiConfigRouting &m_routing;
  std::vector<uint8_t> m_path;
  Bound m_bound = {};
};

}  // namespace sim::testing
