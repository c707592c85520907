-- The terms linked to each acquirer.
CREATE TABLE IF NOT EXISTS prazo_administradora (
  pad_cd_prazo varchar,
  pad_cd_administradora integer
);
