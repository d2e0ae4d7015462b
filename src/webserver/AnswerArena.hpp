#pragma once

#include <boost/json/storage_ptr.hpp>

// Memory for the values of an answer that the calling thread builds: bump allocation from a
// block of that thread's that its earlier answers used before, so that the copies made under
// the event queue's lock touch warm, mapped memory, count no references and need no
// allocation of their own. Values made in it need no release one by one. The memory stays
// valid until the same thread starts its next answer, which reuses it: a worker serves one
// request at a time and is done with an answer once it is written.
boost::json::storage_ptr StartAnswerArena();
