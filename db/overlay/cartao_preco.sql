-- The base price level of a card price ("A", "B", "C", or "P" for the product's own), which only
-- the nozzle queries read.
ALTER TABLE cartao_preco ADD COLUMN IF NOT EXISTS cpp_fl_bc_preco_venda varchar;
