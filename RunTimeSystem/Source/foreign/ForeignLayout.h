// Foreign-function dispatch: numbers shared by the register-level dispatcher and the handlers.
#pragma once

#define FF_TABLE_SLOTS 2049       /* numbers 0 to 2048 */
#define FF_LAST_NUMBER 2048
#define FF_ACTIVITY_NONE (-1)     /* gActivityCode while no foreign function runs */
#define FF_CONTEXT_WORDS 6        /* FFHelperContext: the handler's argument words */

#ifndef __ASSEMBLER__
static_assert(FF_TABLE_SLOTS == FF_LAST_NUMBER + 1);
#endif
