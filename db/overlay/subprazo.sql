-- A term has several bands: its rows are told apart by the band number as well.
ALTER TABLE subprazo DROP CONSTRAINT IF EXISTS subprazo_pkey;
ALTER TABLE subprazo ADD PRIMARY KEY (codpra, sequen);
