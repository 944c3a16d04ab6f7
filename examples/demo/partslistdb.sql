-- The demo parts database: built into the demo working directory by the build.
-- Tables as the parts list application writes them: one row per product in seihin, one row
-- per part in meisai, the tree held by the names of each row's ancestors.
PRAGMA journal_mode = DELETE;

CREATE TABLE seihin (
    id    INTEGER PRIMARY KEY,
    name  TEXT NOT NULL,
    bikou TEXT
);

CREATE TABLE meisai (
    no      INTEGER PRIMARY KEY AUTOINCREMENT,
    id      INTEGER NOT NULL,
    kaiso   INTEGER NOT NULL,
    hinmei  TEXT NOT NULL,
    k1name  TEXT,
    k2name  TEXT,
    k3name  TEXT,
    k4name  TEXT,
    suuryou INTEGER DEFAULT 1
);

INSERT INTO seihin (id, name, bikou) VALUES
    (1,  '電動アシスト自転車「はやて」', '2026年モデル'),
    (2,  'コードレス掃除機, 家庭用', '名前にカンマを含む製品'),
    (3,  'O''Brien''s tool box', 'アポストロフィを含む製品名'),
    (4,  '電動ドライバー「こがね」', '同じ名前の部品が二つある'),
    (10, '試作品（部品未登録）', '部品がまだ登録されていない製品');

-- Product 1: five levels deep.
INSERT INTO meisai (id, kaiso, hinmei, k1name, k2name, k3name, k4name) VALUES
    (1, 1, 'フレーム組立', NULL, NULL, NULL, NULL),
    (1, 2, 'メインフレーム', 'フレーム組立', NULL, NULL, NULL),
    (1, 2, 'フロントフォーク', 'フレーム組立', NULL, NULL, NULL),
    (1, 3, 'ヘッドパーツ', 'フレーム組立', 'フロントフォーク', NULL, NULL),
    (1, 1, '駆動ユニット', NULL, NULL, NULL, NULL),
    (1, 2, 'アシストモーター', '駆動ユニット', NULL, NULL, NULL),
    (1, 3, 'モーター本体', '駆動ユニット', 'アシストモーター', NULL, NULL),
    (1, 4, 'ステーター', '駆動ユニット', 'アシストモーター', 'モーター本体', NULL),
    (1, 5, '巻線コイル', '駆動ユニット', 'アシストモーター', 'モーター本体', 'ステーター'),
    (1, 5, '積層鉄心', '駆動ユニット', 'アシストモーター', 'モーター本体', 'ステーター'),
    (1, 4, 'ローター', '駆動ユニット', 'アシストモーター', 'モーター本体', NULL),
    (1, 5, '永久磁石', '駆動ユニット', 'アシストモーター', 'モーター本体', 'ローター'),
    (1, 3, '減速ギア', '駆動ユニット', 'アシストモーター', NULL, NULL),
    (1, 2, 'バッテリーパック', '駆動ユニット', NULL, NULL, NULL),
    (1, 3, 'セル 18650', '駆動ユニット', 'バッテリーパック', NULL, NULL),
    (1, 3, '制御基板', '駆動ユニット', 'バッテリーパック', NULL, NULL),
    (1, 4, 'マイコン', '駆動ユニット', 'バッテリーパック', '制御基板', NULL),
    (1, 5, 'ファームウェア v1.2', '駆動ユニット', 'バッテリーパック', '制御基板', 'マイコン'),
    (1, 1, '車輪', NULL, NULL, NULL, NULL),
    (1, 2, 'タイヤ 26×1.95', '車輪', NULL, NULL, NULL),
    (1, 2, 'スポーク', '車輪', NULL, NULL, NULL);

-- Product 2: a name with a comma; five levels on one branch.
INSERT INTO meisai (id, kaiso, hinmei, k1name, k2name, k3name, k4name) VALUES
    (2, 1, '本体', NULL, NULL, NULL, NULL),
    (2, 2, 'モーターユニット', '本体', NULL, NULL, NULL),
    (2, 3, 'ファン', '本体', 'モーターユニット', NULL, NULL),
    (2, 4, '羽根, 12枚', '本体', 'モーターユニット', 'ファン', NULL),
    (2, 5, '樹脂ペレット', '本体', 'モーターユニット', 'ファン', '羽根, 12枚'),
    (2, 2, 'ダストカップ', '本体', NULL, NULL, NULL),
    (2, 1, '吸込口', NULL, NULL, NULL, NULL),
    (2, 2, '回転ブラシ', '吸込口', NULL, NULL, NULL),
    (2, 1, 'バッテリー', NULL, NULL, NULL, NULL);

-- Product 3: names with apostrophes.
INSERT INTO meisai (id, kaiso, hinmei, k1name, k2name, k3name, k4name) VALUES
    (3, 1, 'Lid ''deluxe''', NULL, NULL, NULL, NULL),
    (3, 2, 'Hinge pin', 'Lid ''deluxe''', NULL, NULL, NULL),
    (3, 1, 'Tray', NULL, NULL, NULL, NULL),
    (3, 2, 'Divider "A"', 'Tray', NULL, NULL, NULL);

-- Product 4: two siblings with the same item name each list the same children.
INSERT INTO meisai (id, kaiso, hinmei, k1name, k2name, k3name, k4name) VALUES
    (4, 1, 'ハウジング', NULL, NULL, NULL, NULL),
    (4, 2, 'ねじ M3', 'ハウジング', NULL, NULL, NULL),
    (4, 2, 'ねじ M3', 'ハウジング', NULL, NULL, NULL),
    (4, 3, 'ワッシャー', 'ハウジング', 'ねじ M3', NULL, NULL),
    (4, 1, 'チャック', NULL, NULL, NULL, NULL);
