/*
 * Describes the board's setup storage in two constant tables: the buffer varstores with their
 * names, GUIDs and sizes, and the fields inside them with a text and a question id. The two are
 * tied together by the varstore id, and callers either walk a whole table or look up one varstore
 * by its id. Nothing is written at run time, so the returned pointers stay valid for the whole
 * run.
 */
#include "sim/board/BoardVarstores.h"

#include "sim/board/BoardForms.h"

namespace sim {

namespace {

// Each row gives the id, the variable name, its GUID and the size in bytes. Several rows share a
// GUID, for instance "Setup", "Turvo" and "TurvoConfig", so a varstore is told apart by its name
// together with the GUID, never by the GUID alone. A size must cover the last field listed for
// that varstore below: "TurvoConfig" ends with 5 bytes at offset 51, which makes exactly 56.
const BoardBufferVarstore kBufferVarstores[] = {
    {kVarstoreSetup, "Setup", &gBoardSetupVarstoreGuid, 462},
    {kVarstoreSecureBootSetup, "SecureBootSetup", &gBoardMainFormsetGuid, 7},
    {kVarstoreCnfg, "CNFG", &gBoardCnfgVarstoreGuid, 256},
    {kVarstoreProcessor, "AmdSetup", &gBoardProcessorVarstoreGuid, 16},
    {kVarstoreTurvo, "Turvo", &gBoardSetupVarstoreGuid, 34},
    {kVarstoreTurvoConfig, "TurvoConfig", &gBoardSetupVarstoreGuid, 56},
    {kVarstoreHwmFeatures, "SetupHWMFeatures", &gBoardSetupVarstoreGuid, 7},
    {kVarstoreMemoryTuning, "VARSTORE_OCMR_SETTINGS_NAME", &gBoardMemoryTuningVarstoreGuid, 32},
    {kVarstoreSecureVarPresent, "SecureVarPresent", &gBoardMainFormsetGuid, 6},
};

// Shorthands for the table below: each turns an offset within one varstore into the question id of
// that byte. The offset in a row's last column has to repeat the one in its second column, or the
// row would describe one byte and name the question of another.
constexpr UINT16 S(UINT16 Offset) { return BoardQuestionId(kVarstoreSetup, Offset); }
constexpr UINT16 Sb(UINT16 Offset) { return BoardQuestionId(kVarstoreSecureBootSetup, Offset); }
// For "Turvo", where the chassis fan's fields lie 18 bytes after the CPU fan's: control at 0 and
// 18, low limit at 4 and 22.
constexpr UINT16 T(UINT16 Offset) { return BoardQuestionId(kVarstoreTurvo, Offset); }
// For "TurvoConfig", where each Standard curve takes 9 bytes, 5 temperatures and 4 duties, so the
// four curves start at 0, 9, 18 and 27. The offset sets follow from 36 on, 5 bytes each.
constexpr UINT16 Tc(UINT16 Offset) { return BoardQuestionId(kVarstoreTurvoConfig, Offset); }

// A row covers a run of bytes: the second column is the first offset and the fourth is how many
// follow on from there. The row at 9 with 4 entries covers "Setup" bytes 9 to 12, and the next row
// starts at 13. The question id belongs to the first byte of the run. Gaps between rows are bytes
// this table says nothing about, and a varstore may have no row at all. When a run grows, check
// that it does not reach into the next row or past the varstore's size.
const BoardVarstoreField kFields[] = {
    // "Setup"
    {kVarstoreSetup, 1, 1, 1, "set from \"CNFG\" byte 213 bit 2 when defaults load (0 or 1)", S(1)},
    {kVarstoreSetup, 4, 1, 1, "start-failure step: nonzero lets a single-option boot refresh the status", S(4)},
    {kVarstoreSetup, 5, 1, 1, "start-failure step: 2 keeps a single-option boot from refreshing", S(5)},
    {kVarstoreSetup, 9, 1, 4, "TPM state values copied from the TPM record (bytes 4, 9, 10, 11)", S(9)},
    {kVarstoreSetup, 13, 1, 1, "1 shows the notice before a firmware file is flashed", S(13)},
    {kVarstoreSetup, 14, 1, 4, "TPM state values copied from the TPM record (bytes 12, 13, 8, 3)", S(14)},
    {kVarstoreSetup, 18, 1, 1, "TPM-missing flag (0 or 1); 0 lets the flash notice show", S(18)},
    {kVarstoreSetup, 19, 1, 2, "TPM state values copied from the TPM record (bytes 14, 19)", S(19)},
    {kVarstoreSetup, 25, 1, 1, "TPM state value copied from the TPM record (byte 23)", S(25)},
    {kVarstoreSetup, 28, 1, 5, "\"PCRBitmap\" bits 0-4, each the masked bit value or 0", S(28)},
    {kVarstoreSetup, 42, 1, 1, "TPM setting: nonzero checks that the TPM answers", S(42)},
    {kVarstoreSetup, 252, 1, 1, "1 hides the SATA port lines of the information panel", S(252)},
    {kVarstoreSetup, 367, 1, 1, "start-failure step: 11 with byte 368 = 1 asks the user", S(367)},
    {kVarstoreSetup, 368, 1, 1, "start-failure step: 1 with byte 367 = 11 asks the user", S(368)},
    {kVarstoreSetup, 444, 1, 1, "CSM setting chosen in setup: 0 automatic, 1, 2", S(444)},
    {kVarstoreSetup, 445, 1, 1, "CSM state in effect: 1 or 2", S(445)},
    {kVarstoreSetup, 450, 1, 5, "CSM option settings (presets 0/5/5/2/5 and 2/6/6/1/6; 451 = 6 for network boot)",
     S(450)},
    {kVarstoreSetup, 458, 1, 1, "nonzero opens setup in LUMO Mode", S(458)},
    {kVarstoreSetup, 459, 1, 1, "system tuning mode 0-3, 3 custom", S(459)},
    {kVarstoreSetup, 460, 1, 1, "0 lets pages slide in", S(460)},
    // "SecureBootSetup"
    {kVarstoreSecureBootSetup, 0, 1, 1, "Secure Boot setting: 1 makes the automatic CSM state 2", Sb(0)},
    {kVarstoreSecureBootSetup, 2, 1, 1, "set from \"CNFG\" byte 213 bit 7 when defaults load", Sb(2)},
    // "CNFG"
    {kVarstoreCnfg, 213, 1, 1, "preset bits: 0 CSM preset, 1 Secure Boot, 2 \"Setup\" byte 1, 7 Secure Boot byte 2",
     BoardQuestionId(kVarstoreCnfg, 213)},
    // "SecureVarPresent"
    {kVarstoreSecureVarPresent, 0, 1, 6, "state of dbx, dbt, dbr, db, KEK and PK (0-4)",
     BoardQuestionId(kVarstoreSecureVarPresent, 0)},
    // "VARSTORE_OCMR_SETTINGS_NAME"
    {kVarstoreMemoryTuning, 15, 1, 1, "mirrors the tuning mode: 1 in mode 2, else 0",
     BoardQuestionId(kVarstoreMemoryTuning, 15)},
    {kVarstoreMemoryTuning, 20, 1, 1, "mirrors the tuning mode: 1 in mode 0, else 0",
     BoardQuestionId(kVarstoreMemoryTuning, 20)},
    // "SetupHWMFeatures"
    {kVarstoreHwmFeatures, 0, 1, 1, "detected CPU fan type (1 DC)", BoardQuestionId(kVarstoreHwmFeatures, 0)},
    {kVarstoreHwmFeatures, 2, 1, 1, "detected chassis fan type (1 DC)", BoardQuestionId(kVarstoreHwmFeatures, 2)},
    // "Turvo": the CPU fan from byte 0, the chassis fan from byte 18.
    {kVarstoreTurvo, 0, 1, 2, "CPU fan control (0 full speed, 1 by fan type, 2 DC, 3 PWM) and profile 0-3", T(0)},
    {kVarstoreTurvo, 4, 1, 11, "CPU fan low limit, then the Manual points 4, 3 and 2 (temperatures and duties)",
     T(4)},
    {kVarstoreTurvo, 18, 1, 2, "chassis fan control and profile", T(18)},
    {kVarstoreTurvo, 22, 1, 12, "chassis fan low limit, the Manual points 4, 3 and 2, and fan off (DC)", T(22)},
    // "TurvoConfig": the board's curves, temperatures then duties.
    {kVarstoreTurvoConfig, 0, 1, 5, "CPU PWM Standard temperatures", Tc(0)},
    {kVarstoreTurvoConfig, 5, 1, 4, "CPU PWM Standard duties", Tc(5)},
    {kVarstoreTurvoConfig, 9, 1, 5, "CPU DC Standard temperatures", Tc(9)},
    {kVarstoreTurvoConfig, 14, 1, 4, "CPU DC Standard duties", Tc(14)},
    {kVarstoreTurvoConfig, 18, 1, 5, "chassis PWM Standard temperatures", Tc(18)},
    {kVarstoreTurvoConfig, 23, 1, 4, "chassis PWM Standard duties", Tc(23)},
    {kVarstoreTurvoConfig, 27, 1, 5, "chassis DC Standard temperatures", Tc(27)},
    {kVarstoreTurvoConfig, 32, 1, 4, "chassis DC Standard duties", Tc(32)},
    {kVarstoreTurvoConfig, 36, 1, 5, "PWM Turbo temperature offsets", Tc(36)},
    {kVarstoreTurvoConfig, 41, 1, 5, "DC Turbo temperature offsets", Tc(41)},
    {kVarstoreTurvoConfig, 46, 1, 5, "PWM Silent temperature offsets", Tc(46)},
    {kVarstoreTurvoConfig, 51, 1, 5, "DC Silent temperature offsets", Tc(51)},
};

}  // namespace

// Count is written without a test, so it must not be null; the table belongs to this code and is
// not to be freed.
const BoardBufferVarstore *BoardBufferVarstores(size_t *Count) {
  *Count = sizeof(kBufferVarstores) / sizeof(kBufferVarstores[0]);
  return kBufferVarstores;
}

// A linear search over the few rows. The first match wins, so ids have to be unique in the table.
const BoardBufferVarstore *FindBoardBufferVarstore(UINT16 Id) {
  for (const BoardBufferVarstore &V : kBufferVarstores) {
    if (V.Id == Id) {
      return &V;
    }
  }
  // An id that is not in the table gives null, which the caller has to test for before using the
  // result.
  return nullptr;
}

// Hands out the fields of all varstores in one run, so a caller that wants those of one varstore
// has to filter by the id in the first column. Count must not be null here either.
const BoardVarstoreField *BoardVarstoreFields(size_t *Count) {
  *Count = sizeof(kFields) / sizeof(kFields[0]);
  return kFields;
}

}  // namespace sim
