// One script replayed from the guest's account of it (guest_output.h): the
// lines printed go into the transcript, the checks are judged on it by the
// simulator's own report (script_report.h), a step that could not be
// carried out stops the script, and a fault the kernel reported fails it as
// a host report does.
#pragma once

#include <ostream>
#include <string>

#include "tools/orvsim/kernel/exemptions.h"
#include "tools/orvsim/kernel/guest_output.h"
#include "tools/orvsim/script_report.h"
#include "tools/orvsim/steps/script.h"
#include "tools/orvsim/transcript.h"

namespace orvsim::kernel_guest {

// `guest`: what the guest told of the script, nullptr if nothing; a step it
// did not get to stops the script, with `failure` as the reason when the
// guest could not run (else "the guest did not get to this step"). A failed
// check that `exemptions` leave to real time is shown and not counted:
//   PATH:LINE: expect failed, not counted (real time: WHY): ...
ScriptOutcome replay(const Script& script, const GuestScript* guest, const std::string& failure,
                     const Exemptions& exemptions, Transcript& transcript, std::ostream& err);

}  // namespace orvsim::kernel_guest
