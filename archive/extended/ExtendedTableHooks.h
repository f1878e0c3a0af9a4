// The extended tables' calls that the table loader uses. They register
// themselves when the library is loaded; tests that remove them put them
// back with RegisterExtendedTableHooks(GetExtendedTableSupport()).
#pragma once

struct ExtendedTableHooks;

const ExtendedTableHooks* GetExtendedTableSupport();
