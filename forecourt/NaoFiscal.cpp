/*
 * Prints non-fiscal text on a receipt printer, or saves it as a text file, and maps the
 * trigger-printer and print-request tables used for fueling slips. A request's imprimir reads the
 * printer row and the fueling, builds the slip with LinhasComanda, and hands a device from
 * getDevice to a TNaoFiscalBusiness. That object's ImprimeTexto either saves the lines with
 * SalvarEmArquivo (under SEM_IMPRESSAO) or calls Imprimir. Imprimir activates the device, checks
 * its status, adds the header and date lines, and sends each copy through ImprimirRelatorio. The
 * slip footer is process-wide text behind a mutex, and a restoration hook registered at start-up
 * clears it.
 */
#include "forecourt/NaoFiscal.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <utility>

#include "forecourt/Abastecimento.hpp"
#include "records/ConfigPista.hpp"
#include "records/DispositivoImpressora.hpp"
#include "framework/Aplicacao.hpp"
#include "framework/Banco.hpp"
#include "framework/DanfeEscPos.hpp"
#include "records/Documentos.hpp"
#include "records/Empresa.hpp"
#include "framework/Erro.hpp"
#include "framework/Log.hpp"
#include "framework/Numeros.hpp"
#include "framework/Texto.hpp"
#include "platform/Caminhos.hpp"
#include "platform/Descritor.hpp"
#include "platform/ImpressoraPos.hpp"
#include "platform/Padroes.hpp"
#include "platform/TransportesImpressora.hpp"
#include "platform/Versao.hpp"
#include "records/Funcionario.hpp"
#include "records/Produto.hpp"

namespace vorzo {

namespace fs = std::filesystem;
using plataforma::StatusImpressora;
using plataforma::TImpressoraPos;

namespace {

// Upper case of the Latin letters, accented ones included: a street name such as "Av. São João"
// must not print as "AV. SãO JOãO".
std::string Maiusculas(std::string_view texto) {
  std::string saida;
  saida.reserve(texto.size());
  for (std::size_t i = 0; i < texto.size();) {
    // The loop never increments i itself, so it relies on LerCodigo moving i past each code point
    // it reads.
    char32_t c = LerCodigo(texto, i);
    // ASCII lower case moves down by 0x20, for example 'a' (0x61) becomes 'A' (0x41).
    if (c >= U'a' && c <= U'z') c -= 0x20;
    else if (c >= 0xE0 && c <= 0xFE && c != 0xF7) c -= 0x20;
    AcrescentarCodigo(saida, c);
  }
  return saida;
}

// The five header lines with the company's data, for a printer of `n` columns.
std::vector<std::string> Cabecalho(const TEmpresa& e, int n) {
  // Only the street and CEP lines are upper-cased; the company name and the city print as stored.
  // The last line pads the CNPJ to 25 columns and right-aligns the IE in the other n-25 columns.
  // On 48 columns, for example, the IE gets 23 columns; when n is under 25 the width is clamped to
  // 0.
  return {
      Centralizar(e.unn_ds_razao_social, n),
      Centralizar(Maiusculas(e.unn_ds_logradouro + " Nº " + e.unn_cd_numero), n),
      Centralizar(Maiusculas("CEP - " + e.unn_ds_cep), n),
      Centralizar(e.cid_ds_cidade + " - " + e.unn_ds_uf, n),
      EspacosDireita("CNPJ:" + e.unn_ds_cnpj, 25) +
          PreencherEsquerdaFixo("IE:" + RemoverMascara(e.unn_ds_inscricao_estadual), " ", std::max(0, n - 25)),
  };
}

// The lines as one report on the receipt component's printer. Each copy goes to the printer in
// one write, so that a print queue gets one job per copy and another printing of this process
// cannot slip between the logo, the text and the cut.
void ImprimirRelatorio(const TDanfeEscPos& danfe, const std::vector<std::string>& linhas, int vias, bool cortaPapel,
                       bool logo) {
  // This throws out to the caller's catch in Imprimir, which logs the failure and reports the copy
  // as not printed.
  if (!danfe.PosPrinter) throw Erro("Impressora do relatório não informada");
  TImpressoraPos& impressora = *danfe.PosPrinter;
  // The text is joined once, with a newline after every line including the last, and reused for
  // each copy.
  std::string texto;
  for (const std::string& linha : linhas) {
    texto += linha;
    texto += '\n';
  }
  for (int via = 0; via < vias; ++via) {
    // Each copy repeats the initialise command, the optional logo and the cut, so every single
    // write is a complete job by itself.
    std::string bytes = impressora.ComandoInicializar();
    if (logo) bytes += impressora.ComandoLogo();
    bytes += impressora.Converter(texto);
    if (cortaPapel) bytes += impressora.ComandoCorte();
    impressora.ImprimirBytes(bytes);
  }
}

// Turns an errno value into its generic_category message for the error texts below.
std::string MensagemErrno(int erro) { return std::error_code(erro, std::generic_category()).message(); }

// Function-local statics are built on first use, so the lock and the footer exist even when the
// restoration callback registered at start-up calls DefinirRodapeComandaAbastecimento.
std::mutex& TravaRodape() {
  static std::mutex trava;
  return trava;
}

// An empty value means no footer was set and the default applies.
std::string& RodapeDefinido() {
  static std::string rodape;
  return rodape;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TNaoFiscalBusiness

TNaoFiscalBusiness::TNaoFiscalBusiness(TConexao& conexao, std::unique_ptr<TImpressoraPos> componente)
    : conexao_(conexao) {
  // The settings are read first because componente_ may be built from them two statements below.
  TConfigPistaNaoFiscalDao configuracoes(conexao_);
  configuracao_ = std::make_unique<TConfigPistaNaoFiscal>(configuracoes.Read());
  // A device given by the caller is taken over; otherwise the device described by the settings is
  // built.
  componente_ = componente ? std::move(componente) : configuracao_->getDevice();
  TEmpresaDao empresas(conexao_);
  // The company row is read with key 0, and its errors propagate like those of the settings.
  empresa_ = std::make_unique<TEmpresa>(empresas.Read(0));
}

TNaoFiscalBusiness::TNaoFiscalBusiness(TConexao& conexao, const TConfigPistaNaoFiscal& configuracao,
                                       const TEmpresa& empresa)
    : conexao_(conexao) {
  // This constructor does no database reads: it copies the caller's records and builds the device
  // from the copied settings.
  configuracao_ = std::make_unique<TConfigPistaNaoFiscal>(configuracao);
  componente_ = configuracao_->getDevice();
  empresa_ = std::make_unique<TEmpresa>(empresa);
}

TNaoFiscalBusiness::~TNaoFiscalBusiness() = default;

// Asks the device itself, so the width follows whichever printer this object holds.
int TNaoFiscalBusiness::Colunas() const { return componente_->Colunas(); }

bool TNaoFiscalBusiness::ImprimeTexto(const std::vector<std::string>& pTexto, bool pRepete, bool pCabecalho,
                                      bool pCabecalhoRodapeTef) {
  try {
    // Nothing was printed, so the result stays false even though the text is kept.
    if (ExisteParametro("SEM_IMPRESSAO") && SalvarEmArquivo(pTexto)) return false;
    // This is also reached when SalvarEmArquivo returns false, so a failed save still prints.
    return Imprimir(pTexto, pRepete, pCabecalho, pCabecalhoRodapeTef);
  } catch (const std::exception& e) {
    GravarLog(std::string("Erro ao imprimir Não fiscal") + e.what());
    // Deactivating here releases the port even when the exception came from outside Imprimir's own
    // guard.
    componente_->Desativar();
    return false;
  }
}

// Relatorios/RelatorioGerencial_<yyyy_mm_dd-hhnnzzz>.txt beside the executable, as every other
// file kept beside it: the station root is another folder whenever the program runs from
// elsewhere (Services/). The name carries no seconds, so two texts of the same minute and
// millisecond would share it: the file is created only when new, and a later one takes a
// numbered name instead of overwriting it.
bool TNaoFiscalBusiness::SalvarEmArquivo(const std::vector<std::string>& linhas) const {
  try {
    // create_directories does nothing when the folder exists; a failure throws and ends up in the
    // catch below as false.
    const fs::path pasta = plataforma::PastaExecutavel() / "Relatorios";
    fs::create_directories(pasta);
    const PartesDataHora p = DecodificarDataHora(AgoraDias());
    char carimbo[48];
    // The stamp is year_month_day-hour minute millisecond; 14:05 and 7 ms gives "1405007" after
    // the dash.
    std::snprintf(carimbo, sizeof carimbo, "%04d_%02d_%02d-%02d%02d%03d", p.ano, p.mes, p.dia, p.hora, p.minuto,
                  p.milissegundo);
    // Each line, the last included, ends in CRLF; an empty vector gives an empty file.
    std::string conteudo;
    for (const std::string& linha : linhas) {
      conteudo += linha;
      conteudo += "\r\n";
    }
    // Up to 1000 names are tried: the bare stamp, then the suffixes _1 to _999.
    for (int tentativa = 0; tentativa < 1000; ++tentativa) {
      const std::string nome = std::string("RelatorioGerencial_") + carimbo +
                               (tentativa > 0 ? "_" + std::to_string(tentativa) : std::string()) + ".txt";
      const fs::path arquivo = pasta / nome;
      // O_EXCL makes the open fail with EEXIST instead of reusing a file, and O_NOFOLLOW refuses a
      // symbolic link at the final name. O_CLOEXEC keeps the descriptor out of child processes,
      // and the 0640 mode is subject to the umask.
      plataforma::Descritor fd(
          ::open(arquivo.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0640));
      if (!fd.Aberto()) {
        // A taken name moves on to the next suffix; any other open error ends the attempt.
        if (errno == EEXIST) continue;
        throw Erro("Não foi possível criar " + arquivo.string() + ": " + MensagemErrno(errno));
      }
      // A short write keeps the write's errno. A close error is reported only when the write
      // succeeded, so the first failure wins.
      int erro = plataforma::EscreverTudo(fd.get(), conteudo) == conteudo.size() ? 0 : errno;
      const int erroFechar = fd.Fechar();
      if (erro == 0) erro = erroFechar;
      if (erro != 0) {
        std::error_code ec;
        // A partly written file is removed so no truncated report remains; the removal's own error
        // is ignored through ec.
        fs::remove(arquivo, ec);
        throw Erro("Não foi possível gravar " + arquivo.string() + ": " + MensagemErrno(erro));
      }
      return true;
    }
    // Reached only after all 1000 names already existed.
    throw Erro("Nomes de arquivo esgotados em " + pasta.string());
  } catch (const std::exception& e) {
    GravarLog(std::string("Erro ao salvar texto não fiscal: ") + e.what());
    // Every failure, including the folder's, returns false so that ImprimeTexto prints instead.
    return false;
  }
}

bool TNaoFiscalBusiness::Imprimir(const std::vector<std::string>& pTexto, bool pRepete, bool pCabecalho,
                                  bool pCabecalhoRodapeTef) {
  // componente_ is set by both constructors; Imprimir assumes it is non-null.
  TImpressoraPos& dispositivo = *componente_;
  // The port is held only while this call prints, whatever way it ends.
  struct Liberar {
    TImpressoraPos& d;
    ~Liberar() { d.Desativar(); }
  } liberar{dispositivo};

  std::vector<std::string> linhas = pTexto;
  // Deactivating first means Ativar always starts from an inactive device, whatever an earlier
  // call left behind.
  dispositivo.Desativar();
  try {
    dispositivo.Ativar();
  } catch (const std::exception& e) {
    GravarLog(std::string("Erro ao ativar Não fiscal") + e.what());
    // Liberar still deactivates on this early return.
    return false;
  }

  const plataforma::ConjuntoStatus status = dispositivo.LerStatus();
  // Only no paper, offline and cover open refuse the print, and every status read is logged by
  // name; other statuses do not block.
  if (status.Contem(StatusImpressora::stSemPapel) || status.Contem(StatusImpressora::stOffLine) ||
      status.Contem(StatusImpressora::stTampaAberta)) {
    for (StatusImpressora s : status.Itens()) GravarLog(std::string("Status: ") + plataforma::NomeStatus(s));
    return false;
  }

  const int n = dispositivo.Colunas();
  // The header goes above the caller's text; the date line is appended after an empty line at the
  // end.
  if (pCabecalhoRodapeTef && pCabecalho) {
    std::vector<std::string> cabecalho = Cabecalho(*empresa_, n);
    linhas.insert(linhas.begin(), cabecalho.begin(), cabecalho.end());
  }
  if (pCabecalhoRodapeTef && configuracao_->IMPRIME_DATA_HORA_REL_GERENCIAL == "SIM") {
    const double agora = AgoraDias();
    linhas.emplace_back();
    linhas.push_back(Centralizar("Data:" + FormatarDataBr(agora) + " - Hora:" + FormatarHora(agora), n));
  }

  // ImprimirRelatorio reaches the printer through this object's PosPrinter.
  const std::unique_ptr<TDanfeEscPos> danfe = CriarDanfeEscPos(dispositivo);
  bool impresso = true;
  try {
    // The two copies are separate calls, so a failed first copy still lets the second run; either
    // failure makes the result false.
    ImprimirRelatorio(*danfe, linhas, 1, true, true);
  } catch (const std::exception& e) {
    GravarLog(std::string("Erro ao imprimir 1º via Não fiscal") + e.what());
    impresso = false;
  }
  if (pRepete) {
    try {
      ImprimirRelatorio(*danfe, linhas, 1, true, true);
    } catch (const std::exception& e) {
      GravarLog(std::string("Erro ao imprimir 2º via Não fiscal") + e.what());
      impresso = false;
    }
  }
  return impresso;
}

// ---------------------------------------------------------------------------------------------
// TImpressoraDisparo

TDescricaoEntidade TImpressoraDisparo::Descrever() {
  using T = TImpressoraDisparo;
  // Each member maps to the column of the same name in impressora_disparo. There is no generator
  // query, so this mapping never makes a key itself.
  return Descricao<T>("TImpressoraDisparo")
      .TableName("impressora_disparo")
      .KeyField("imd_cd_impressora")
      .Prop("imd_cd_impressora", &T::imd_cd_impressora, {.FieldName = "imd_cd_impressora"})
      .Prop("imd_cd_velocidade_porta", &T::imd_cd_velocidade_porta, {.FieldName = "imd_cd_velocidade_porta"})
      .Prop("imd_ds_modelo", &T::imd_ds_modelo, {.FieldName = "imd_ds_modelo"})
      .Prop("imd_bl_corta_papel", &T::imd_bl_corta_papel, {.FieldName = "imd_bl_corta_papel"})
      .Prop("imd_ds_porta", &T::imd_ds_porta, {.FieldName = "imd_ds_porta"})
      .Prop("imd_cd_espaco_linhas", &T::imd_cd_espaco_linhas, {.FieldName = "imd_cd_espaco_linhas"})
      .Prop("imd_cd_linha_entre_cupons", &T::imd_cd_linha_entre_cupons, {.FieldName = "imd_cd_linha_entre_cupons"})
      .Prop("imd_ds_md5", &T::imd_ds_md5, {.FieldName = "imd_ds_md5"})
      .Prop("imd_bl_pedido_cozinha", &T::imd_bl_pedido_cozinha, {.FieldName = "imd_bl_pedido_cozinha"});
}

// The model becomes the brand, and port, speed, cut, lines between slips and line spacing come
// from the row; imd_ds_md5 and imd_bl_pedido_cozinha are not passed.
std::unique_ptr<TImpressoraPos> TImpressoraDisparo::getDevice() const {
  // A trigger printer has no logo setting: its slips never print one.
  return NovoDispositivoImpressora({.marca = imd_ds_modelo,
                                    .porta = imd_ds_porta,
                                    .velocidade = imd_cd_velocidade_porta,
                                    .cortaPapel = imd_bl_corta_papel,
                                    .linhasEntreCupons = imd_cd_linha_entre_cupons,
                                    .espacoEntreLinhas = imd_cd_espaco_linhas,
                                    .imprimirLogo = false});
}

// ---------------------------------------------------------------------------------------------
// TAbastecimentoImpressora

TDescricaoEntidade TAbastecimentoImpressora::Descrever() {
  using T = TAbastecimentoImpressora;
  // New keys come from the table's sequence through the generator query.
  return Descricao<T>("TAbastecimentoImpressora")
      .TableName("abastecimento_impressora")
      .KeyField("abi_cd_abastecimento_impressora")
      .GeneratedQry("select nextval('abastecimento_impressora_abi_cd_abastecimento_impressora_seq' )")
      .Prop("abi_bl_impresso", &T::abi_bl_impresso, {.FieldName = "abi_bl_impresso"})
      .Prop("abi_cd_impressora", &T::abi_cd_impressora, {.FieldName = "abi_cd_impressora"})
      .Prop("abi_cd_abastecimento", &T::abi_cd_abastecimento, {.FieldName = "abi_cd_abastecimento"})
      .Prop("abi_ts_pedido", &T::abi_ts_pedido, {.FieldName = "abi_ts_pedido"})
      .Prop("abi_cd_abastecimento_impressora", &T::abi_cd_abastecimento_impressora,
            {.FieldName = "abi_cd_abastecimento_impressora"});
}

std::vector<std::string> TAbastecimentoImpressora::LinhasComanda(const TAbastecimento& a, std::string_view nomeProduto,
                                                                  std::string_view nomeFuncionario, int n) {
  // Blank lines are full-width strings of spaces rather than empty strings.
  const std::string brancos = Replicar(" ", n);
  // The automation record number is zero-padded to 12 digits, so 345 becomes "000000000345". It is
  // printed as a Code 128 tag prefixed with "Q" and again in plain text below it.
  const std::string registro = PreencherEsquerda(std::to_string(a.abt_cd_reg_automacao), "0", 12);
  std::vector<std::string> linhas;
  linhas.push_back(Replicar("-", n));
  linhas.push_back(Centralizar("COMANDA DE ABASTECIMENTO", n));
  linhas.push_back(Replicar("-", n));
  linhas.push_back("Data Abastecimento: " + FormatarDataBr(a.abt_dt_abastecimento.dias) + " " +
                   FormatarHora(a.abt_tm_abastecimento.dias));
  // The employee line appears only when a name was found.
  if (!nomeFuncionario.empty()) linhas.push_back("Funcionario: " + std::string(nomeFuncionario));
  // The unit price has three decimals, so 5.799 prints as "5,799".
  linhas.push_back("Valor Unit: R$:" + FormatarMilhares(a.abt_vl_preco_unitario, 3));
  linhas.push_back(brancos);
  linhas.push_back(brancos);
  linhas.push_back("Bico: " + a.abt_cd_bico + " - " + std::string(nomeProduto));
  linhas.push_back(brancos);
  linhas.push_back(brancos);
  // Volume fills the first 20 columns and the total the rest; on 48 columns the total gets 28.
  linhas.push_back(CompletarDireita("Volume:" + FormatarMilhares(a.abt_vl_volume_abastecido, 3), " ", 20) +
                   CompletarDireita("Valor Total: R$:" + FormatarMilhares(a.abt_vl_abastecimento, 2), " ", n - 20));
  linhas.push_back(brancos);
  linhas.push_back(brancos);
  linhas.push_back("Placa:__________________");
  linhas.push_back(brancos);
  linhas.push_back("KM:_____________________");
  linhas.push_back(brancos);
  linhas.push_back(TagCode128("Q" + registro));
  linhas.push_back(Centralizar(registro, n));
  linhas.push_back(brancos);
  linhas.push_back(Centralizar(RodapeComandaAbastecimento(), n));
  return linhas;
}

bool TAbastecimentoImpressora::imprimir(TConexao& conexao) const {
  TGenericDAO<TImpressoraDisparo> impressoras(conexao);
  // A key that matches no row reads as an empty record whose key is 0, which the check below
  // catches.
  const TImpressoraDisparo impressora = impressoras.Read(abi_cd_impressora);
  TGenericDAO<TAbastecimento> abastecimentos(conexao);
  const TAbastecimento abastecimento = abastecimentos.Read(abi_cd_abastecimento);
  // A slip of an empty record (or sent to a printer nobody configured) would be a wrong paper.
  if (impressora.imd_cd_impressora == 0 || abastecimento.abt_cd_abastecimento == 0) {
    GravarLog("Comanda de abastecimento não impressa: abastecimento " + std::to_string(abi_cd_abastecimento) +
              (abastecimento.abt_cd_abastecimento == 0 ? " não encontrado" : "") + ", impressora " +
              std::to_string(abi_cd_impressora) + (impressora.imd_cd_impressora == 0 ? " não encontrada" : ""));
    return false;
  }
  TProdutoDao produtos(conexao);
  // The product is looked up by the fueling's product reference.
  const std::string nomeProduto = produtos.ReadReferencia(abastecimento.pro_ds_referencia).pro_ds_produto();
  std::string nomeFuncionario;
  // An empty code would find an employee whose code was left blank.
  if (!Trim(abastecimento.abt_cd_funcionario).empty()) {
    TFuncionarioDao funcionarios(conexao);
    nomeFuncionario = funcionarios.ReadReferencia(abastecimento.abt_cd_funcionario).fun_ds_funcionario;
  }
  // The device is sized here because its columns must be read before it is moved into negocio.
  std::unique_ptr<TImpressoraPos> dispositivo = impressora.getDevice();
  const std::vector<std::string> linhas =
      LinhasComanda(abastecimento, nomeProduto, nomeFuncionario, dispositivo->Colunas());
  // After this move dispositivo no longer holds the device; negocio owns it and releases it when
  // it goes out of scope.
  TNaoFiscalBusiness negocio(conexao, std::move(dispositivo));
  // One copy, with the company header, and the date line when the setting is "SIM".
  return negocio.ImprimeTexto(linhas, false, true, true);
}

// Requests not yet printed, oldest key first; a null abi_bl_impresso does not match "= false" in
// SQL, so such rows are left out.
std::vector<TAbastecimentoImpressora> TAbastecimentoImpressoraDao::Consultar() {
  return readList(
      "SELECT TAbastecimentoImpressora.* FROM TAbastecimentoImpressora "
      "WHERE TAbastecimentoImpressora.abi_bl_impresso = false "
      "ORDER BY TAbastecimentoImpressora.abi_cd_abastecimento_impressora");
}

// ---------------------------------------------------------------------------------------------

std::string RodapeComandaAbastecimento() {
  {
    std::lock_guard<std::mutex> trava(TravaRodape());
    // The lock covers only the read and the copy; the default text is built after it is released.
    if (!RodapeDefinido().empty()) return RodapeDefinido();
  }
  return std::string(versao::ProductName) + " - " + SiteProduto();
}

// An empty text restores the default footer.
void DefinirRodapeComandaAbastecimento(std::string rodape) {
  std::lock_guard<std::mutex> trava(TravaRodape());
  RodapeDefinido() = std::move(rodape);
}

std::string FormatarMilhares(double valor, int casas) {
  // Decimals are clamped to 0..9, so -2 prints none and 12 prints 9.
  casas = std::clamp(casas, 0, 9);
  if (!std::isfinite(valor)) valor = 0;
  std::string mascara = "###,##0";
  // With casas 2 the mask becomes "###,##0.00".
  if (casas > 0) mascara += "." + std::string(static_cast<std::size_t>(casas), '0');
  return FormatarMascara(mascara, valor);
}

namespace {
// The registration runs during static initialisation. The variable is kept only for that side
// effect: in the Ajustes restoration phase the footer is cleared back to the default.
[[maybe_unused]] const bool kRestauravel =
    plataforma::RegistrarRestauracao(plataforma::FaseRestauracao::Ajustes, [] { DefinirRodapeComandaAbastecimento({}); });
}  // namespace

}  // namespace vorzo
