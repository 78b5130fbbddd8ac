#include "engine/forms/FormsetParser.h"

#include "engine/forms/SetupData.h"

// Until formsets are parsed from IFR the static tables stay current.
EFI_STATUS ParseAllFormsets(VOID) { return EFI_UNSUPPORTED; }

VOID FreeSetupTables(VOID) {
  gSetupTables.PageTable = gSetupTables.StaticPageTable;
  gSetupTables.VariableTable = gSetupTables.StaticVariableTable;
  gSetupTables.FormsetTable = gSetupTables.StaticFormsetTable;
  gSetupTables.FormsetIds = gSetupTables.StaticFormsetIds;
  gSetupTables.PageBase = NULL;
}
