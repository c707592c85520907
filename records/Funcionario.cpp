#include "records/Funcionario.hpp"

#include <limits>
#include <optional>

#include "records/Documentos.hpp"
#include "framework/Numeros.hpp"
#include "framework/Texto.hpp"

namespace vorzo {

namespace {

// An employee with a tag: the tag column holds something besides blanks.
constexpr const char* kComTag = " coalesce( btrim( TFuncionario.fup_ds_identfid ) , '' ) <> '' ";

}  // namespace

TDescricaoEntidade TFuncionario::Descrever() {
  return Descricao<TFuncionario>("TFuncionario")
      .TableName("FUNCIONARIOS")
      .KeyField("IDQ")
      .ReferenceField("MATR")
      .Prop("fun_cd_funcionario", &TFuncionario::fun_cd_funcionario, {.FieldName = "IDQ"})
      .Prop("fun_ds_funcionario", &TFuncionario::fun_ds_funcionario, {.FieldName = "NOME"})
      .Prop("fup_ds_identfid", &TFuncionario::fup_ds_identfid, {.FieldName = "CARTAOIDENTFID"})
      .Prop("fup_ds_registro_cartao_identifid", &TFuncionario::fup_ds_registro_cartao_identifid,
            {.FieldName = "CODIGO_EXTERNO"})
      .Prop("fun_fl_inativo", &TFuncionario::fun_fl_inativo, {.FieldName = "INATIVO"})
      .Prop("fun_ds_referencia", &TFuncionario::fun_ds_referencia, {.FieldName = "MATR"})
      .Prop("fun_ds_senha", &TFuncionario::fun_ds_senha, {.FieldName = "SENHA", .Secreto = true})
      .Prop("fun_ds_cpf", &TFuncionario::fun_ds_cpf, {.FieldName = "CPF"})
      .Prop("fun_ds_rotinaspdv", &TFuncionario::fun_ds_rotinaspdv, {.FieldName = "ROTINASPDV"})
      .Prop("fun_ds_ref_cofre", &TFuncionario::fun_ds_ref_cofre, {.FieldName = "fun_ds_ref_cofre", .Secreto = true})
      .Prop("fun_fl_expira_senha", &TFuncionario::fun_fl_expira_senha, {.FieldName = "FUN_FL_EXPIRA_SENHA"})
      .Prop("fun_dt_expira_senha", &TFuncionario::fun_dt_expira_senha, {.FieldName = "FUN_DT_EXPIRA_SENHA"})
      .Prop("fun_cd_dias_expira_senha", &TFuncionario::fun_cd_dias_expira_senha,
            {.FieldName = "FUN_CD_DIAS_EXPIRA_SENHA"})
      .Prop("fun_vl_desconto_maximo", &TFuncionario::fun_vl_desconto_maximo, TipoDeclarado::Real,
            {.FieldName = "FUN_VL_DESCONTO_MAXIMO"})
      .Prop("fun_ds_md5_cartao_idf", &TFuncionario::fun_ds_md5_cartao_idf, {.FieldName = "fun_ds_md5_cartao_idf"})
      .Prop("fun_ds_md5", &TFuncionario::fun_ds_md5, {.FieldName = "fun_ds_md5"})
      .Prop("fun_tm_inicio_turno", &TFuncionario::fun_tm_inicio_turno, {.FieldName = "fun_tm_inicio_turno"})
      .Prop("fun_tm_final_turno", &TFuncionario::fun_tm_final_turno, {.FieldName = "fun_tm_final_turno"})
      .Prop("fun_vl_desconto_cargo", &TFuncionario::fun_vl_desconto_cargo, TipoDeclarado::Real,
            {.FieldName = "FUN_VL_DESCONTO_CARGO"})
      .Prop("fun_fl_limite_vale", &TFuncionario::fun_fl_limite_vale, {.FieldName = "fun_fl_limite_vale"})
      .Blob("fun_ds_foto", {.FieldName = "foto"})
      .Prop("fun_vl_limite_reais_disponivel", &TFuncionario::fun_vl_limite_reais_disponivel, TipoDeclarado::Real,
            {.FieldName = "fun_vl_limite_reais_disponivel"})
      .Prop("fun_fl_integracaoweb", &TFuncionario::fun_fl_integracaoweb, {.FieldName = "fun_ds_integracaoweb"});
}

std::string TFuncionarioDao::Selecao() const {
  // The photo can be large and nothing here uses it, so it is not fetched.
  return "SELECT " + ListarFieldsTabela(true, true) + " FROM TFuncionario ";
}

TFuncionario TFuncionarioDao::Primeiro(std::string_view condicao) {
  return ReadObject(Selecao() + "WHERE " + std::string(condicao) + " LIMIT 1");
}

TFuncionario TFuncionarioDao::ReadReferencia(std::string_view codigo) {
  return Primeiro("TFuncionario.fun_ds_referencia = " + Conexao().Literal(codigo) +
                  " ORDER BY TFuncionario.fun_cd_funcionario ");
}

TFuncionario TFuncionarioDao::ReadPorCPF(std::string_view cpf) {
  const std::string semMascara = RemoverMascara(cpf);
  // Otherwise an employee whose CPF was left blank would be "found".
  if (semMascara.empty()) return TFuncionario();
  return Primeiro("( TFuncionario.fun_ds_cpf = " + Conexao().Literal(FormatarDocumento(cpf)) +
                  " OR TFuncionario.fun_ds_cpf = " + Conexao().Literal(semMascara) +
                  " ) ORDER BY CASE WHEN TFuncionario.fun_fl_inativo = 'N' THEN 0 ELSE 1 END , "
                  "TFuncionario.fun_cd_funcionario ");
}

TFuncionario TFuncionarioDao::ReadIdentifid(std::string_view tag) {
  // The column lists several tags; a sale or preset must never go to the employee whose list
  // merely contains the text somewhere, nor to anyone for an empty tag.
  const std::string aparada = Trim(tag);
  if (aparada.empty()) return TFuncionario();
  return Primeiro(
      "TFuncionario.fun_fl_inativo = 'N' AND EXISTS ( SELECT 1 FROM unnest( string_to_array( "
      "TFuncionario.fup_ds_identfid , ';' ) ) AS tag WHERE btrim( tag ) = " +
      Conexao().Literal(aparada) + " ) ORDER BY TFuncionario.fun_cd_funcionario ");
}

std::vector<TFuncionario> TFuncionarioDao::getFuncionariosParaSincronizarIDF() {
  return readList(Selecao() + "WHERE" + kComTag + "ORDER BY TFuncionario.fun_cd_funcionario ");
}

bool TFuncionarioDao::temMudancaNosCartoesIdentificao() {
  const Valor v = getConteudoCampo(
      std::string("SELECT EXISTS ( SELECT 1 FROM TFuncionario WHERE") + kComTag +
      "AND coalesce( btrim( TFuncionario.fun_ds_md5 ) , '' ) <> "
      "coalesce( btrim( TFuncionario.fun_ds_md5_cartao_idf ) , '' ) ) ");
  const bool* b = std::get_if<bool>(&v);
  return b != nullptr && *b;
}

std::vector<TFuncionario> TFuncionarioDao::getFuncionariosCadastroIdentifid() {
  return readList(Selecao() + "WHERE TFuncionario.fun_fl_inativo = 'N' AND" + kComTag +
                  "AND TFuncionario.fup_ds_registro_cartao_identifid IS NULL "
                  "ORDER BY TFuncionario.fun_cd_funcionario ");
}

TFuncionario TFuncionarioDao::ReadPorNome(std::string_view nome) {
  return ReadObject("SELECT " + ListarFieldsTabela(true, true) + " FROM funcionarios WHERE nome = " +
                        Conexao().Literal(nome) + " ORDER BY idq LIMIT 1",
                    false);
}

TFuncionario TFuncionarioDao::ReadReferenciaCofre(std::string_view codigo) {
  const std::string aparado = Trim(codigo);
  if (aparado.empty()) return TFuncionario();
  return Primeiro("upper( btrim( TFuncionario.fun_ds_ref_cofre ) ) = upper( btrim( " + Conexao().Literal(aparado) +
                  " ) ) ORDER BY TFuncionario.fun_cd_funcionario ");
}

bool TFuncionarioDao::VerificaPrazo(std::string_view codigoFuncionario, std::string_view codigoPrazo) {
  TResultado r = executaNativa(
      "SELECT count(*), count(*) FILTER (WHERE btrim(p.codpra) = btrim(" + Conexao().Literal(codigoPrazo) +
      ")) FROM funcionario_prazo fp JOIN funcionarios f ON f.idq = fp.fpa_cd_funcionario "
      "JOIN prazos p ON p.idq = fp.fpa_cd_prazo WHERE f.matr = " +
      Conexao().Literal(codigoFuncionario));
  if (r.Linhas() == 0) return true;
  const int64_t listados = LerInteiro(r.Texto(0, 0)).value_or(0);
  return listados == 0 || LerInteiro(r.Texto(0, 1)).value_or(0) > 0;
}

std::string TFuncionarioDao::getNomeFuncioanrioMesa(int32_t mesa) {
  return Trim(GetFieldSql(
      "SELECT f.nome FROM restaurante r JOIN funcionarios f ON f.matr = r.codigo_garcom WHERE r.mesa = " +
      Conexao().Literal(std::to_string(mesa)) + " ORDER BY f.idq LIMIT 1"));
}

std::string TFuncionarioDao::getNomeMesa(int32_t mesa) {
  return Trim(GetFieldSql("SELECT r.referencia_mesa FROM restaurante r WHERE r.mesa = " +
                          Conexao().Literal(std::to_string(mesa)) + " ORDER BY r.referencia_mesa LIMIT 1"));
}

std::string TFuncionarioDao::ListaFuncionario() {
  return ConsultarSql(
      "SELECT NOME, MATR, IDQ as fun_cd_funcionario FROM funcionarios WHERE INATIVO = 'N' ORDER BY NOME, IDQ",
      false, true);
}

TResultado TFuncionarioDao::Consultar() {
  return ConsultarSqlFdQuery(
      "SELECT idq AS fun_cd_funcionario, matr AS fun_ds_referencia, nome AS fun_ds_funcionario "
      "FROM funcionarios WHERE inativo = 'N' ORDER BY matr, idq",
      false, true);
}

TFuncionario TFuncionarioDao::ConsultarSouTag(std::string_view codigo) {
  if (Trim(codigo).empty()) return TFuncionario();
  return ReadObject("SELECT " + ListarFieldsTabela(true, true) + " FROM funcionarios WHERE fun_ds_cod_sou_tag = " +
                        Conexao().Literal(codigo) + " ORDER BY idq LIMIT 1",
                    false);
}

int32_t TFuncionarioDao::efetuaLogin(std::string_view codigo, std::string_view senha, bool semSenha) {
  std::vector<std::optional<std::string>> parametros{std::string(codigo)};
  std::string sql = "SELECT idq FROM funcionarios WHERE matr = $1";
  if (!semSenha) {
    sql += " AND senha = $2";
    parametros.emplace_back(std::string(senha));
  }
  sql += " ORDER BY idq LIMIT 1";
  TResultado r = Conexao().ExecutarComParametros(sql, parametros);
  if (r.Linhas() == 0 || r.Nulo(0, 0)) return 0;
  return static_cast<int32_t>(
      LerInteiro(r.Texto(0, 0), std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()).value_or(0));
}

}  // namespace vorzo
