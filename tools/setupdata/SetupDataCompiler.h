// Compiles setup formsets into the compiled setup data with the engine's
// own parser: the package lists are registered on a host machine as their
// drivers register them, ParseAllFormsets builds its current tables, and
// those become the static tables of the data.
//
// Every formset of an accepted class is compiled. So that the parser
// treats them as the compiled formsets they will be (top-level pages, not
// dynamic ones), the data it parses against holds one empty page per
// formset with a length that never matches; those pages are dropped from
// the result and every page id is renumbered behind the root page.
//
// Stored forms written: pages with handle 0; controls with handle 0, the
// opcode as an offset into the forms package (header included) and the
// condition relative to the opcode (or to the package without one);
// variables without owner; one length record per formset record behind
// the root's. Root links take the REF slot of their page's rank among the
// top-level pages, as the parser relocates them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/forms/SetupRecords.h"

namespace setupdata {

// What the compiled data holds besides the formsets.
struct SetupDataBase {
  EFI_GUID RootFormset = {};
  EFI_STRING_ID Title = 0;
  EFI_STRING_ID Version = 0;
  EFI_STRING_ID RootPageTitle = 0;
  std::vector<VARIABLE_RECORD> Variables;  // at their indexes
  std::vector<SPECIAL_CONTROL_RECORD> SpecialControls;
};

// A package list as its driver registers it.
struct FormsetPackageList {
  std::string Label;
  std::vector<uint8_t> PackageList;
  std::vector<uint8_t> DevicePath;  // of the driver's handle, end node included
};

struct CompiledFormset {
  std::string Label;
  EFI_GUID Guid = {};
  uint16_t Class = 0;
  uint16_t SubClass = 0;
  uint32_t PackageLength = 0;
  uint32_t PageCount = 0;
};

struct CompileResult {
  bool Ok = false;
  std::string Error;                     // when not Ok
  std::vector<uint8_t> Section;          // the setup-data GUID, then the data
  std::vector<CompiledFormset> Formsets; // in formset-record order
  std::vector<std::string> Skipped;      // lists without an accepted formset
};

// Runs the parser on a machine of its own, so no other machine may be
// powered on. Once per process: the engine keeps some parse state for the
// life of its driver.
CompileResult CompileSetupData(const SetupDataBase &Base, const std::vector<FormsetPackageList> &Lists);

}  // namespace setupdata
