#pragma once

// How many times the global operator new has run in this test program.
long tw_test_allocation_count();
