-- An ICMS taxation profile has one effective rate per state: the mapping's key column names the
-- profile, the table's key is the profile and the state.
ALTER TABLE tribut_icms_aliq_efetiva DROP CONSTRAINT tribut_icms_aliq_efetiva_pkey;
ALTER TABLE tribut_icms_aliq_efetiva ADD PRIMARY KEY (tia_cd_produto_tribut_icms, tia_ds_uf);
