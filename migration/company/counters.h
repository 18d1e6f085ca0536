// Counter tables: one-row tables whose Integer field REC_ID holds the highest
// key handed out so far; the next key is REC_ID + 1.
//
// Both steps work through the shared handle `ref_table` (which declares
// REC_ID) in the directory it is bound to, start by closing it and leave it
// closed, and read and change the first row only. On an empty counter table
// Edit starts a new row, so the row is created. Engine errors are not caught.
#pragma once

#include <cstdint>
#include <string_view>

#include "tables/dataset/dataset.h"

namespace lumo {

// Raises the counter `counter_table` by one and returns the new value (1 for
// an empty or blank counter). Throws instead of passing the largest Integer.
int32_t NextRecId(Table& ref_table, std::string_view counter_table);

// Sets the counter `counter_table` to the MXX column of `statement`, run by
// `qmax` ("Select max(SN) AS MXX FROM Lumom"); 0 when the counted table is
// empty. Overwrites whatever the counter held. Leaves both handles closed.
// Returns the value set.
int32_t SetRecIdFromMax(Table& ref_table, Query& qmax, std::string_view counter_table,
                        std::string_view statement);

}  // namespace lumo
