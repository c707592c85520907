#pragma once
// Records of the mobile terminals' tables in the station database: a terminal (DISPOSITIVO) and a
// line of a terminal's log (log_mobile). No operation of the server reads or writes them; they
// exist so that those tables have their classes.
#include <cstdint>
#include <string>

#include "framework/DataHora.hpp"
#include "framework/Entidade.hpp"
#include "framework/GenericDAO.hpp"

namespace vorzo {

// A terminal by its Android id. Its key query is the one of the database the table came from
// (a generator read from RDB$DATABASE), which PostgreSQL does not know: an insert through the data
// layer fails with the database's error and writes nothing. No caller inserts one.
class TDispositivo : public TEntidade<TDispositivo> {
 public:
  int32_t dis_cd_dispositivo = 0;
  std::string dis_cd_android_id;

  static TDescricaoEntidade Descrever();
};

// One log line a terminal sent; the key comes from log_mobile_lgm_cd_log_mobile_seq.
class TLogMobile : public TEntidade<TLogMobile> {
 public:
  int32_t lgm_cd_log_mobile = 0;
  TDateTime lgm_ts_evento;
  std::string lgm_tx_log;

  static TDescricaoEntidade Descrever();
};

class TLogMobileDao : public TGenericDAO<TLogMobile> {
 public:
  using TGenericDAO::TGenericDAO;
};

}  // namespace vorzo
