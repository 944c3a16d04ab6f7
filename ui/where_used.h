#pragma once
// Where a part is used (使用先): the result of parts::find_part_uses as the result area shows it.
//
//   使用先：ネジ
//   ネジ は 2 製品の 3 か所で使われています
//   製品：1,Drill,cordless（2 か所）
//   　階層2：A ＞ ネジ
//   　階層3：A ＞ B ＞ ネジ
//   製品：2,Saw,（1 か所）
//   　階層1：ネジ
//
// A name that no product uses gives its header and "ネジ を使う製品はありません".

#include "parts/hierarchy.h"

#include <QString>

namespace ui {

QString where_used_text(const parts::PartUses& uses);

// A use's place as its line shows it: the names above it and its own, joined by " ＞ ".
QString use_path(const parts::PartUse& use, const QString& name);

// The part whose uses a where-used text lists (its first line), and the product list's entry of
// one of its product lines; empty where the line is none.
QString where_used_name(const QString& first_line);
QString where_used_entry(const QString& line);

} // namespace ui
