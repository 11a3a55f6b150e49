#pragma once
// The list engine: the rows of `qv list` collected from git and the forges, laid out in
// columns and drawn as a table, a live table or JSON documents. `qv list`, the picker, the
// statusline and `config` use it; it includes no command.
//
//   collect/             the collection: the skeleton, the tasks per row, their results
//   model/               the row (`ListItem`), its facts, status symbols, statusline segments
//   columns, custom_columns, layout, render
//                        the built-in and the user's columns, their placement, the cells
//   progressive_table    the live table on a terminal
//   ci_status/           the CI status of a branch, from the cache or the forge's tool
//   json_output/, json_v2/
//                        the schema-1 rows and the schema-2 document
//   statusline           one row filled completely for the status line

#include "commands/listing/collect/collect.hpp"
