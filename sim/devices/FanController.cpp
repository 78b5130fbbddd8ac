/*
 * Simulates a two-fan controller: callers reach its register banks through a protocol interface
 * and its drive-select registers through MMIO, and a stepped model turns those registers into fan
 * speeds. The protocol functions have no context argument, so they find the controller through
 * gController. Register accesses, drive-select writes and speed queries first call Update, which
 * runs Step for the half seconds that have passed; Step gets a duty from CurveDuty and moves the
 * speed towards it. Accesses are recorded in m_log, duty changes in m_fanLog.
 */
#include "sim/devices/FanController.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "sim/devices/Hardware.h"
#include "sim/services/ProtocolDatabase.h"

namespace sim {

namespace {
FanController *gController = nullptr;

constexpr uint8_t kCurveBank = 0, kBreakBank = 2;
constexpr uint8_t kBit7 = 0x80;
constexpr double kLagSeconds = 2.0;
constexpr uint64_t kDriveSelectBase = FAN_DRIVE_SELECT_REGISTER;

// Fans count from 1: A(2, 3) is 0x60 + 8 + 3 = 0x6B, and B(2, 1) is 0x10 + 16 + 1 = 0x21.
uint8_t A(unsigned Fan, unsigned K) { return static_cast<uint8_t>(0x60 + 8 * (Fan - 1) + K); }
uint8_t B(unsigned Fan, unsigned K) { return static_cast<uint8_t>(0x10 + 16 * (Fan - 1) + K); }
uint8_t Enable(unsigned Fan) { return static_cast<uint8_t>(0x14 + Fan); }
}  // namespace

struct FanControllerServices {
  static EFI_STATUS EFIAPI Read(UINT8 Bank, UINT8 Register, UINT8 *Value) {
    if (gController == nullptr || Value == nullptr || Bank > 2) {
      return EFI_INVALID_PARAMETER;
    }
    gController->Update();
    *Value = gController->m_banks[Bank][Register];
    gController->m_log.push_back({gController->m_machine.Now(), false, false, Bank, Register, *Value, 0});
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Write(UINT8 Bank, UINT8 Register, UINT8 Value) {
    if (gController == nullptr || Bank > 2) {
      return EFI_INVALID_PARAMETER;
    }
    // Steps already due must run on the old registers; storing first would apply the new value to
    // time that has passed.
    gController->Update();
    gController->m_banks[Bank][Register] = Value;
    gController->m_log.push_back({gController->m_machine.Now(), true, false, Bank, Register, Value, 0});
    return EFI_SUCCESS;
  }
};

FanController::FanController(Machine &M, TemperatureSource Temperature)
    : m_machine(M), m_temperature(std::move(Temperature)) {
  // A four-pin CPU fan and a three-pin chassis fan.
  m_fans[0] = {2200, false, 0};
  m_fans[1] = {1500, true, 90};
  PowerOnCurve();
  gController = this;
}

FanController::~FanController() {
  // A controller constructed or installed later may have taken the pointer over, and then it must
  // stay.
  if (gController == this) {
    gController = nullptr;
  }
}

void FanController::PowerOnCurve() {
  // The board's own curve: 40 % until 40 degrees C, full at 80.
  for (unsigned Fan = 1; Fan <= kFans; Fan++) {
    m_banks[kCurveBank][A(Fan, 0)] = kBit7;
    m_banks[kCurveBank][A(Fan, 1)] = 40;
    m_banks[kCurveBank][A(Fan, 2)] = 80;
    // 102 of 255 is 40 %. The slope of 30 eighths, 3.75 per degree, brings the duty to 102 + 3.75
    // * 40 = 252 just below 80 degrees, where it goes to 255.
    m_banks[kCurveBank][A(Fan, 3)] = 102;
    m_banks[kCurveBank][A(Fan, 4)] = 30;
    m_banks[kCurveBank][Enable(Fan)] = kBit7;
  }
}

EFI_STATUS FanController::Install() {
  gController = this;
  // The model starts here; virtual time before Install is not stepped through.
  m_lastStep = m_machine.Now();
  m_started = true;
  m_machine.Hw().MapMmio(
      kDriveSelectBase, 0x10,
      [this](uint64_t Address, uint8_t) -> uint64_t {
        size_t Index = (Address - kDriveSelectBase) / 8;
        // Offsets 0 and 8 select the two registers; another offset, such as 4, reads as 0 and its
        // writes are logged but not stored.
        uint32_t Value = (Address - kDriveSelectBase) % 8 == 0 ? m_driveSelect[Index] : 0;
        m_log.push_back({m_machine.Now(), false, true, 0, 0, Value, Address});
        return Value;
      },
      [this](uint64_t Address, uint8_t, uint64_t Value) {
        Update();
        if ((Address - kDriveSelectBase) % 8 == 0) {
          m_driveSelect[(Address - kDriveSelectBase) / 8] = static_cast<uint32_t>(Value);
        }
        m_log.push_back({m_machine.Now(), true, true, 0, 0, static_cast<uint32_t>(Value), Address});
      });
  // A missing interface still leaves the MMIO registers mapped, so SetMissing has to be called
  // before Install.
  if (m_missing) {
    return EFI_SUCCESS;
  }
  m_interface.Read = FanControllerServices::Read;
  m_interface.Write = FanControllerServices::Write;
  PlatformScope Scope;
  EFI_HANDLE Handle = nullptr;
  return m_machine.Protocols().InstallProtocolInterface(&Handle, &gFanRegisterInterfaceGuid, EFI_NATIVE_INTERFACE,
                                                        &m_interface);
}

unsigned FanController::CurveDuty(unsigned Fan, double Temperature) const {
  const auto &Curve = m_banks[kCurveBank];
  const auto &Break = m_banks[kBreakBank];
  if ((Curve[Enable(Fan)] & kBit7) == 0) {
    return Curve[A(Fan, 3)];
  }
  double Start = Curve[A(Fan, 1)];
  double Full = Curve[A(Fan, 2)];
  if (Temperature < Start) {
    uint8_t Off = Curve[A(Fan, 0)];
    if ((Off & kBit7) == 0 && Temperature < Off) {
      return 0;
    }
    return Curve[A(Fan, 3)];
  }
  if (Temperature >= Full) {
    return 255;
  }
  double Slope = (Curve[A(Fan, 4)] & 0x7F) / 8.0;
  double Duty = Curve[A(Fan, 3)];
  double BreakAt = Break[B(Fan, 0)];
  uint8_t Change = Break[B(Fan, 1)];
  // The break counts only when it is enabled, passed and not below the start of the slope.
  if ((Change & kBit7) != 0 && Temperature > BreakAt && BreakAt >= Start) {
    // Bit 6 is the sign: 0xF8 leaves 0x78 = 120, so 120 - 128 = -8, one step less per degree. With
    // the power-on curve and a break at 60, 70 degrees give 102 + 3.75 * 20 + 2.75 * 10 = 204.5,
    // floored to 204.
    int Signed = (Change & 0x40) != 0 ? static_cast<int>(Change & 0x7F) - 128 : (Change & 0x7F);
    Duty += Slope * (BreakAt - Start) + (Slope + Signed / 8.0) * (Temperature - BreakAt);
  } else {
    Duty += Slope * (Temperature - Start);
  }
  return static_cast<unsigned>(std::clamp(std::floor(Duty), 0.0, 255.0));
}

void FanController::Step(Ticks At) {
  double Dt = ToSeconds(kStep);
  for (unsigned Fan = 1; Fan <= kFans; Fan++) {
    FanController::Fan &F = m_fans[Fan - 1];
    F.Temperature = m_temperature ? m_temperature(Fan, At) : 0;
    unsigned Duty = CurveDuty(Fan, F.Temperature);
    double Target = F.TopRpm * Duty / 255.0;
    bool PwmDrive = Fan == 1 || !ChassisDcDrive();
    if (F.Dc && PwmDrive) {
      // A three-pin fan on PWM drive sees full voltage.
      Target = F.TopRpm;
    } else if (F.Dc && Duty < F.StallDuty) {
      Target = 0;
    }
    // First-order lag: a step of 0.5 s closes 1 - exp(-0.25), about 22 %, of the gap to the
    // target.
    F.Rpm += (Target - F.Rpm) * (1.0 - std::exp(-Dt / kLagSeconds));
    // F.Duty still holds the previous step's duty here. Once the log is full, later changes are
    // dropped.
    if (Duty != F.Duty && m_fanLog.size() < kMaxFanLog) {
      m_fanLog.push_back({At, Fan, F.Temperature, Duty, static_cast<unsigned>(std::lround(F.Rpm))});
    }
    F.Duty = Duty;
  }
}

void FanController::Update() {
  if (!m_started) {
    m_lastStep = m_machine.Now();
    m_started = true;
  }
  // Advancing by whole steps keeps the remainder: after 1.7 s three steps run and 0.2 s carries
  // over to the next call.
  while (m_lastStep + kStep <= m_machine.Now()) {
    m_lastStep += kStep;
    Step(m_lastStep);
  }
}

const FanController::Fan &FanController::FanState(unsigned Fan) {
  Update();
  // Numbers outside 1 and 2 wrap round, so 3 gives fan 1.
  return m_fans[(Fan - 1) % kFans];
}

unsigned FanController::Speed(unsigned Fan) { return static_cast<unsigned>(std::lround(FanState(Fan).Rpm)); }

size_t FanController::WriteCount() const {
  return static_cast<size_t>(
      std::count_if(m_log.begin(), m_log.end(), [](const Access &A) { return A.Write && !A.DriveSelect; }));
}

std::string FanController::FormatAccess(const Access &A) const {
  char Line[64];
  if (A.DriveSelect) {
    std::snprintf(Line, sizeof(Line), "%s 0x%llX 0x%08X", A.Write ? "MW" : "MR",
                  static_cast<unsigned long long>(A.Address), A.Value);
  } else if (A.Write) {
    std::snprintf(Line, sizeof(Line), "W %u 0x%02X 0x%02X", A.Bank, A.Register, A.Value);
  } else {
    std::snprintf(Line, sizeof(Line), "R %u 0x%02X -> 0x%02X", A.Bank, A.Register, A.Value);
  }
  return Line;
}

}  // namespace sim
