-- The shift number that sales and staged sales refer to (their foreign keys need it unique).
ALTER TABLE fechacaixa ADD CONSTRAINT fechacaixa_cai_cd_caixa_key UNIQUE (cai_cd_caixa);
