// A simulated driver that owns setup forms: a handle of its own with a
// device path, its package list registered in the HII database on that
// handle, and HII Config Access over the storage of its varstores.
//
// The storage is taken from the forms package when the driver is made:
// every buffer varstore (VARSTORE) a zero-filled block of its size, every
// name/value varstore (VARSTORE_NAME_VALUE) an empty set of named values;
// EFI varstores belong to the variable service, not to the driver. A
// driver that persists its buffers loads each block from the UEFI
// variable of the varstore's name and GUID at Install (seeding the
// variable with the block when it is missing) and writes the variable on
// every RouteConfig, as a platform's setup driver does.
//
// Config Access speaks UEFI configuration strings:
//   GUID=<16 GUID bytes, hex>&NAME=<4 hex digits per character>&PATH=<device path bytes, hex>
// followed by &OFFSET=<hex>&WIDTH=<hex>[&VALUE=<hex>] blocks of a buffer
// varstore (the value a little-endian number, its last byte first) or
// &<name>[=<hex>] elements of a name/value varstore. Hex is written in
// lower case and read in either. Every call is logged; Callback answers
// EFI_SUCCESS to CHANGING and CHANGED and EFI_UNSUPPORTED otherwise
// unless a handler is set. Rules (AddRule) change how the CHANGING of one
// question is answered: a status, a new value, an action request, or a
// call the driver makes from inside the callback (BrowserCallback,
// updating or removing its package list, SendForm).
//
// Use:
//   sim::HiiFormsDriver::Config C;
//   C.Label = "main setup"; C.DevicePath = Path; C.PackageList = List;
//   auto &Driver = Machine.OwnForBoot<sim::HiiFormsDriver>(Machine, Database, C);
//   Driver.FindBuffer(u"Setup", Guid)->Data[444] = 0;
//   Driver.Install();
//   ... Driver.Log(), Driver.LogText()
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/Protocol/HiiConfigAccess.h"
#include "sim/BoundProtocol.h"
#include "sim/DeviceHandle.h"
#include "sim/services/HiiDatabase.h"
#include "sim/Machine.h"

namespace sim {

class HiiFormsDriver {
 public:
  struct Config {
    std::string Label;                 // names the driver in the trace and the log
    std::vector<uint8_t> DevicePath;   // the handle's device path, end node included
    std::vector<uint8_t> PackageList;  // the list registered on the handle
    bool PersistBuffers = false;       // buffer blocks live in UEFI variables too
  };
  struct BufferStorage {
    UINT16 Id = 0;
    EFI_GUID Guid = {};
    std::u16string Name;
    std::vector<uint8_t> Data;
  };
  struct NameValueStorage {
    UINT16 Id = 0;
    EFI_GUID Guid = {};
    std::map<std::u16string, std::vector<uint8_t>> Values;  // value bytes, little-endian
  };
  // One call of Config Access as it was made and answered.
  struct Call {
    std::string Service;  // "ExtractConfig", "RouteConfig" or "Callback"
    EFI_STATUS Status = EFI_SUCCESS;
    bool NullString = false;  // Request or Configuration was NULL
    std::u16string String;    // the Request or Configuration
    std::u16string Results;   // what ExtractConfig answered
    // Where Progress pointed, in characters from the start of String;
    // -1 when it was left NULL.
    long Progress = -1;
    // Callback only.
    UINTN Action = 0;
    EFI_QUESTION_ID QuestionId = 0;
    UINT8 Type = 0;
    std::array<UINT8, sizeof(EFI_IFR_TYPE_VALUE)> Value = {};
    EFI_BROWSER_ACTION_REQUEST ActionRequest = EFI_BROWSER_ACTION_REQUEST_NONE;
    std::string Note;  // what the rules did, e.g. "browser-read Setup -> EFI_SUCCESS"
  };
  struct Rule {
    enum class Kind { Status, Value, Request, BrowserRead, UpdatePackage, RemovePackage, SendForm };
    Kind What = Kind::Status;
    EFI_QUESTION_ID QuestionId = 0;
    uint64_t Number = 0;  // the status, value or request
    std::u16string Name;  // BrowserRead: the buffer varstore
  };
  // Decides a Callback in place of the default answer; Value and
  // ActionRequest may be null as the caller passed them.
  using CallbackHandler = std::function<EFI_STATUS(UINTN Action, EFI_QUESTION_ID QuestionId, UINT8 Type,
                                                   EFI_IFR_TYPE_VALUE *Value, EFI_BROWSER_ACTION_REQUEST *Request)>;

  HiiFormsDriver(Machine &M, HiiDatabase &Database, Config C);
  ~HiiFormsDriver();
  HiiFormsDriver(const HiiFormsDriver &) = delete;
  HiiFormsDriver &operator=(const HiiFormsDriver &) = delete;

  // Installs Device Path and Config Access on a new handle, then registers
  // the package list on it.
  EFI_STATUS Install();
  EFI_HANDLE Handle() const { return m_device.Handle(); }
  EFI_HII_HANDLE HiiHandle() const { return m_hiiHandle; }
  EFI_HII_CONFIG_ACCESS_PROTOCOL *ConfigAccess() { return &m_access.Interface; }
  const Config &Configuration() const { return m_config; }

  BufferStorage *FindBuffer(const std::u16string &Name, const EFI_GUID &Guid);
  BufferStorage *FindBuffer(UINT16 VarstoreId);
  NameValueStorage *FindNameValue(UINT16 VarstoreId);
  const std::vector<BufferStorage> &Buffers() const { return m_buffers; }

  void SetCallbackHandler(CallbackHandler Handler) { m_callbackHandler = std::move(Handler); }
  void AddRule(const Rule &R) { m_rules.push_back(R); }
  const std::vector<Call> &Log() const { return m_log; }
  // One line per call.
  std::string LogText() const;
  static std::string Describe(const Call &C);

  // The configuration header of a varstore of this driver, as the
  // browser writes it.
  std::u16string ConfigHeader(const EFI_GUID &Guid, const std::u16string &Name) const;

 private:
  friend struct HiiFormsDriverServices;

  void TakeStorageFromForms();
  EFI_STATUS ExtractConfig(const CHAR16 *Request, EFI_STRING *Progress, EFI_STRING *Results);
  EFI_STATUS RouteConfig(const CHAR16 *Configuration, EFI_STRING *Progress);
  EFI_STATUS Callback(UINTN Action, EFI_QUESTION_ID QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE *Value,
                      EFI_BROWSER_ACTION_REQUEST *ActionRequest);
  EFI_STATUS Extract(const std::u16string &Request, size_t &Progress, std::u16string &Results);
  EFI_STATUS Route(const std::u16string &Configuration, size_t &Progress);
  std::u16string WholeConfig(const BufferStorage &B) const;
  std::u16string WholeConfig(const NameValueStorage &N) const;
  EFI_STRING PoolString(const std::u16string &Text) const;
  EFI_STATUS ApplyRules(EFI_QUESTION_ID QuestionId, EFI_IFR_TYPE_VALUE *Value, EFI_BROWSER_ACTION_REQUEST *Request,
                        std::string &Note);

  Machine &m_machine;
  HiiDatabase &m_database;
  Config m_config;
  DeviceHandle m_device;
  BoundProtocol<EFI_HII_CONFIG_ACCESS_PROTOCOL, HiiFormsDriver> m_access;
  EFI_HII_HANDLE m_hiiHandle = nullptr;
  std::vector<BufferStorage> m_buffers;
  std::vector<NameValueStorage> m_nameValues;
  CallbackHandler m_callbackHandler;
  std::vector<Rule> m_rules;
  std::vector<Call> m_log;
};

}  // namespace sim
