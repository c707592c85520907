#pragma once
// The fueling seal: one row of table cripto per fueling, holding the MD5 digest that the database
// computes over the stored fueling row followed by the integrity constant. The station's POS
// program checks the same digest, so the constant and the digested text must match its own.
//
// The integrity constant is a setting (key CHAVE_INTEGRIDADE of section SEGURANCA of the database
// settings file), never a value built into the program. It travels to the database only as a
// bound parameter: as a literal it would land in the database's own log whenever a statement
// fails. It is never logged.
//
// Thread safety: the constant a test sets is process-wide and guarded by a lock, so any thread
// may read it while another sets it; the seal itself runs on the caller's connection.
#include <cstdint>
#include <optional>
#include <string>

#include "framework/Entidade.hpp"
#include "framework/GenericDAO.hpp"

namespace vorzo {

class TCripto : public TEntidade<TCripto> {
 public:
  int32_t cri_id_cripto = 0;    // key, from cripto_cri_id_cripto_seq
  int32_t cri_id_registro = 0;  // the sealed fueling (CONTROLE)
  std::string cri_ds_md5;       // 32 lower-case hexadecimal digits

  static TDescricaoEntidade Descrever();
};

class TCriptoDao : public TGenericDAO<TCripto> {
 public:
  using TGenericDAO::TGenericDAO;

  // The seal row of the fueling; an empty seal (id 0) when it has none.
  TCripto ConsultarPorIdRegistro(int32_t pId);
};

// The integrity constant: the one a test set, else the setting read from the settings file on
// every call (a constant added by the station's staff takes effect at once). When none is
// configured or the configured one is not 52 letters and digits it logs the key and the file and
// throws Erro with a text for the terminal: without it no fueling may be stored.
std::string ChaveIntegridade();
// Tests: a constant to use instead of the settings file; nullopt goes back to the file.
void DefinirChaveIntegridade(std::optional<std::string> chave);

}  // namespace vorzo
