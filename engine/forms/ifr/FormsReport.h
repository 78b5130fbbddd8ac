// The driver's report of its formset parse (SETUP_FORMS_REPORT_INTERFACE):
// filled in from the tables at the end of every parse, then announced to
// the event group while the tables are alive.
#pragma once

#include "platform/Protocol/SetupFormsReport.h"

extern SETUP_FORMS_REPORT_INTERFACE gSetupFormsReport;

// Counts the current tables and the formset entries' parse statuses into
// the report, installs it the first time and signals the parsed group.
VOID PublishFormsReport(VOID);
