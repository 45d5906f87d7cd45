// The outcome screens every platform must show, built once for the unit tests
// on fakes and for the checks of screens dumped from a real run.
#pragma once

#include "support/expected_screen.h"

namespace linegate::fakes {

// Below a banner: the calling syntax on rows 5 to 11.
ExpectedScreen calling_syntax_screen();
// Below a banner: the help prompt on row 5, in emphasis, while it waits.
ExpectedScreen help_prompt_screen();
// Below a banner: the fatal report of a number too large (Overflow), after its key.
ExpectedScreen overflow_report_screen();
// The driver-not-responding explanation on rows 5 to 15 (no banner).
ExpectedScreen not_responding_screen();
// The carrier-detected refusal on row 5 (no banner).
ExpectedScreen carrier_refusal_screen();
// The confirmation on row 6 (no banner): on hook ("ATH0") or off hook ("ATH1").
ExpectedScreen command_sent_screen(bool on_hook);

}  // namespace linegate::fakes
