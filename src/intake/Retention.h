#pragma once
// The service removes kept message texts older than BewaarDagen itself: at
// most once an hour per process, after a delivery, outside its transaction.
#include "intake/IntakeRegister.h"

namespace fenk {

void DropExpiredTextsWhenDue(TIntakeRegister& intakeRegister, int keepDays);

}  // namespace fenk
