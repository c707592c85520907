#include "forecourt/Cripto.hpp"

#include <mutex>
#include <string>

#include "framework/Ini.hpp"
#include "framework/Log.hpp"
#include "framework/UtilsDB.hpp"
#include "platform/Padroes.hpp"

namespace vorzo {

TDescricaoEntidade TCripto::Descrever() {
  return Descricao<TCripto>("TCripto")
      .TableName("cripto")
      .KeyField("cri_id_cripto")
      .GeneratedQry("select nextval('cripto_cri_id_cripto_seq' )")
      .Prop("cri_id_cripto", &TCripto::cri_id_cripto, {.FieldName = "cri_id_cripto"})
      .Prop("cri_id_registro", &TCripto::cri_id_registro, {.FieldName = "cri_id_registro"})
      .Prop("cri_ds_md5", &TCripto::cri_ds_md5, {.FieldName = "cri_ds_md5"});
}

TCripto TCriptoDao::ConsultarPorIdRegistro(int32_t pId) {
  return ReadObject("SELECT TCripto.* FROM TCripto WHERE TCripto.cri_id_registro = " + std::to_string(pId) + " ");
}

namespace {

constexpr std::size_t kTamanhoChave = 52;

std::mutex g_mutexChave;
std::optional<std::string> g_chaveDefinida;

bool SoLetrasEAlgarismos(const std::string& s) {
  for (unsigned char c : s) {
    const bool letra = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    const bool algarismo = c >= '0' && c <= '9';
    if (!letra && !algarismo) return false;
  }
  return true;
}

}  // namespace

std::string ChaveIntegridade() {
  std::optional<std::string> chave;
  {
    std::lock_guard lock(g_mutexChave);
    chave = g_chaveDefinida;
  }
  const std::filesystem::path arquivo = ArquivoConfiguracaoBanco();
  if (!chave) chave = TIniArquivo::Abrir(arquivo).Ler("SEGURANCA", "CHAVE_INTEGRIDADE", "");
  // The message reaches the terminal: it names neither the value nor the settings file's path,
  // which only the log gets.
  if (chave->empty()) {
    GravarLogErro("Constante de integridade não configurada (chave CHAVE_INTEGRIDADE da seção SEGURANCA de " +
                  arquivo.string() + "): o abastecimento não pode ser gravado sem o selo de integridade.");
    throw Erro("Constante de integridade não configurada no servidor.");
  }
  if (chave->size() != kTamanhoChave || !SoLetrasEAlgarismos(*chave)) {
    GravarLogErro("Constante de integridade inválida (chave CHAVE_INTEGRIDADE da seção SEGURANCA de " +
                  arquivo.string() + "): são 52 letras ou algarismos; o abastecimento não pode ser gravado.");
    throw Erro("Constante de integridade inválida na configuração do servidor.");
  }
  return *chave;
}

void DefinirChaveIntegridade(std::optional<std::string> chave) {
  std::lock_guard lock(g_mutexChave);
  g_chaveDefinida = std::move(chave);
}

namespace {
[[maybe_unused]] const bool kRestauravel =
    plataforma::RegistrarRestauracao(plataforma::FaseRestauracao::Ajustes, [] { DefinirChaveIntegridade(std::nullopt); });
}  // namespace

}  // namespace vorzo
