// Sessions of this program may put their camera behind an emulated usbfs
// device node (UsbChoice::Kind::Emulated). Programs that call this run under
// umockdev (usbemu::ReexecUnderUmockdev) and link tq_sim_session_emulated.
#pragma once

namespace tqsim {

void ProvideEmulatedNodes();

}  // namespace tqsim
