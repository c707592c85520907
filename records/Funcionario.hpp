#pragma once
// Employees (table FUNCIONARIOS): the attendants that sales, presets and the forecourt
// controllers' identification tags refer to. The POS program maintains the rows; this server
// reads them.
//
// The password and the safe code are secret properties: SQL log lines mask them. The entity's
// JSON still holds them, so never log that JSON whole. The photo is a binary field object: it is
// declared so the description is complete, but it takes part in neither the JSON nor the SQL,
// and the reads here do not even fetch it.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "framework/Banco.hpp"
#include "framework/DataHora.hpp"
#include "framework/Entidade.hpp"
#include "framework/GenericDAO.hpp"

namespace vorzo {

class TFuncionario : public TEntidade<TFuncionario> {
 public:
  int32_t fun_cd_funcionario = 0;
  std::string fun_ds_funcionario;
  std::string fup_ds_identfid;  // the employee's identification tags, separated by ";"
  std::string fup_ds_registro_cartao_identifid;  // empty while not registered on the controller
  std::string fun_fl_inativo;                    // "N" active, "S" inactive
  std::string fun_ds_referencia;                 // the employee code (badge number)
  std::string fun_ds_senha;
  std::string fun_ds_cpf;  // with or without its mask
  std::string fun_ds_rotinaspdv;
  std::string fun_ds_ref_cofre;
  std::string fun_fl_expira_senha;
  TDate fun_dt_expira_senha;
  int32_t fun_cd_dias_expira_senha = 0;
  double fun_vl_desconto_maximo = 0;
  std::string fun_ds_md5_cartao_idf;  // fun_ds_md5 as it was when the tag was last registered
  std::string fun_ds_md5;
  TTime fun_tm_inicio_turno;
  TTime fun_tm_final_turno;
  double fun_vl_desconto_cargo = 0;
  std::string fun_fl_limite_vale;
  // fun_ds_foto: the photo, a binary field object (see above)
  double fun_vl_limite_reais_disponivel = 0;
  std::string fun_fl_integracaoweb;

  static TDescricaoEntidade Descrever();
};

class TFuncionarioDao : public TGenericDAO<TFuncionario> {
 public:
  using TGenericDAO::TGenericDAO;

  // Every read of one employee answers an empty entity (key 0) when no row matches.

  // The employee with that code.
  TFuncionario ReadReferencia(std::string_view codigo);
  // The employee whose stored CPF is the given one with its mask or without it, so a CPF stored
  // either way is found; an active employee before an inactive one. A CPF that is empty once its
  // mask is removed finds no one.
  TFuncionario ReadPorCPF(std::string_view cpf);
  // The first active employee (by key) one of whose ";"-separated tags is the given tag, compared
  // whole after trimming both. An empty tag finds no one.
  TFuncionario ReadIdentifid(std::string_view tag);
  // Every employee with a tag, by key.
  std::vector<TFuncionario> getFuncionariosParaSincronizarIDF();
  // Whether an employee with a tag has a digest other than the one taken when its tag was last
  // registered (null read as empty).
  bool temMudancaNosCartoesIdentificao();
  // The active employees with a tag not yet registered on the controller, by key.
  std::vector<TFuncionario> getFuncionariosCadastroIdentifid();
  // The employee with exactly that name.
  TFuncionario ReadPorNome(std::string_view nome);
  // The employee whose safe code, trimmed and upper-cased, is the given one trimmed and
  // upper-cased. An empty code finds no one.
  TFuncionario ReadReferenciaCofre(std::string_view codigo);
  // Whether the employee may use that payment term: true when no term is listed for the employee
  // at all, else whether one of the listed terms has that code.
  bool VerificaPrazo(std::string_view codigoFuncionario, std::string_view codigoPrazo);
  // The name of the waiter of that restaurant table; empty when there is none.
  std::string getNomeFuncioanrioMesa(int32_t mesa);
  // The name (referencia_mesa) of that restaurant table; empty when there is none.
  std::string getNomeMesa(int32_t mesa);
  // Client-dataset XML of NOME, MATR and IDQ (as fun_cd_funcionario) of the active employees, by
  // name.
  std::string ListaFuncionario();
  // fun_cd_funcionario, fun_ds_referencia and fun_ds_funcionario (columns named so) of the active
  // employees, by code.
  TResultado Consultar();
  // The employee of that SOU tag code. An empty code finds no one.
  TFuncionario ConsultarSouTag(std::string_view codigo);
  // The key of the employee with that code and, unless `semSenha`, that password; 0 when there is
  // none. The values are bound parameters: neither reaches the statement text or the log.
  int32_t efetuaLogin(std::string_view codigo, std::string_view senha, bool semSenha);

 private:
  // "SELECT <every mapped column but the photo> FROM TFuncionario ".
  std::string Selecao() const;
  TFuncionario Primeiro(std::string_view condicao);
};

}  // namespace vorzo
