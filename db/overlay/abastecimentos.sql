-- The fueling date is a date (queries add the time to it and compare it with today).
ALTER TABLE abastecimentos ALTER COLUMN data TYPE date;
-- Columns outside the mapping that the table's rules read.
ALTER TABLE abastecimentos ADD COLUMN IF NOT EXISTS tolvani varchar;
ALTER TABLE abastecimentos ADD COLUMN IF NOT EXISTS controle_origem integer;
