-- Column of FUNCIONARIOS outside the employee mapping.
ALTER TABLE funcionarios ADD COLUMN IF NOT EXISTS fun_ds_cod_sou_tag varchar;
-- Tables that the employee queries read and no entity maps: the payment terms an employee may
-- use (none listed: every term) and the restaurant tables with their waiter.
CREATE TABLE IF NOT EXISTS funcionario_prazo (
  fpa_cd_funcionario integer,
  fpa_cd_prazo integer
);
CREATE TABLE IF NOT EXISTS restaurante (
  mesa integer,
  codigo_garcom varchar,
  referencia_mesa varchar
);
