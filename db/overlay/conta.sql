-- Column of CONTA outside the account mapping: the account supplies the points of sale.
ALTER TABLE conta ADD COLUMN IF NOT EXISTS con_bl_suprimento_pdv boolean;
