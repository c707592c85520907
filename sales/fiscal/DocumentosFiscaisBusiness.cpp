#include "sales/fiscal/DocumentosFiscaisBusiness.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <optional>
#include <system_error>

#include "framework/Aplicacao.hpp"
#include "framework/Base64.hpp"
#include "framework/DataHora.hpp"
#include "framework/Log.hpp"
#include "records/Documentos.hpp"
#include "framework/Ini.hpp"
#include "framework/UtilsDB.hpp"
#include "framework/Texto.hpp"
#include "framework/ValorExato.hpp"
#include "framework/PastaCompartilhada.hpp"
#include "platform/Caminhos.hpp"
#include "platform/PastaSemLigacoes.hpp"
#include "sales/Administradora.hpp"
#include "sales/Prazo.hpp"
#include "sales/VendaPrazo.hpp"
#include "sales/fiscal/ChaveAcesso.hpp"
#include "sales/fiscal/ErroFiscal.hpp"
#include "sales/fiscal/XmlNfce.hpp"

namespace vorzo::fiscal {

namespace {

// Installs of the certificate file never interleave within the process; the rename keeps readers
// of other processes from seeing a torn file.
std::mutex& TravaCertificado() {
  static std::mutex m;
  return m;
}

// Writes the certificate beside its name and renames it over whatever stands there: the name
// itself is replaced (a link there too, never what it names), and a reader of another process
// sees the old file or the new one, never a torn one. Empty, or why it could not.
std::string GravarAtomico(int pasta, const std::filesystem::path& caminhoPasta, const std::string& nome,
                          const std::vector<unsigned char>& bytes) {
  std::string temporario;
  // A drawn name, made exclusively: in a folder of the service's user nothing planted is opened.
  plataforma::Descritor fd = CriarTemporario(pasta, "." + nome + ".tmp", temporario);
  if (!fd.Aberto()) return caminhoPasta.string() + ": " + std::strerror(errno);
  const std::string_view dados(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  bool ok = plataforma::EscreverTudo(fd.get(), dados) == dados.size() && ::fsync(fd.get()) == 0;
  int erro = ok ? 0 : errno;
  if (const int fechou = fd.Fechar(); ok && fechou != 0) {
    ok = false;
    erro = fechou;
  }
  if (ok && ::renameat(pasta, temporario.c_str(), pasta, nome.c_str()) != 0) {
    ok = false;
    erro = errno;
  }
  if (!ok) {
    ::unlinkat(pasta, temporario.c_str(), 0);
    return (caminhoPasta / nome).string() + ": " + std::strerror(erro);
  }
  return {};
}

}  // namespace

TResponsavelTecnico LerResponsavelTecnico() {
  const TIniArquivo ini = TIniArquivo::Abrir(ArquivoConfiguracaoBanco());
  TResponsavelTecnico r;
  r.CNPJ = SomenteNumeros(ini.Ler("RESPONSAVEL_TECNICO", "CNPJ"));
  r.xContato = ini.Ler("RESPONSAVEL_TECNICO", "CONTATO");
  r.email = ini.Ler("RESPONSAVEL_TECNICO", "EMAIL");
  r.fone = SomenteNumeros(ini.Ler("RESPONSAVEL_TECNICO", "TELEFONE"));
  return r;
}

TDocumentosFiscaisBusiness::TDocumentosFiscaisBusiness(TConexao& conexao, int codPdv,
                                                       TConfigPistaNfce config,
                                                       std::string cnpjResponsavelTecnico)
    : ConfigPistaNfce(std::move(config)),
      FConexao(&conexao),
      FCodPDv(codPdv),
      FCnpjResponsavelTecnico(SomenteNumeros(cnpjResponsavelTecnico)) {}

std::unique_ptr<TDocumentosFiscaisBusiness> TDocumentosFiscaisBusiness::Create(
    TConexao& conexao, int codPdv, std::string cnpjResponsavelTecnico) {
  TConfigPistaNfceDao dao(conexao);
  return Create(conexao, codPdv, dao.Read(codPdv), std::move(cnpjResponsavelTecnico));
}

std::unique_ptr<TDocumentosFiscaisBusiness> TDocumentosFiscaisBusiness::Create(
    TConexao& conexao, int codPdv, TConfigPistaNfce config, std::string cnpjResponsavelTecnico) {
  return std::make_unique<TDocumentosFiscaisBusiness>(conexao, codPdv, std::move(config),
                                                      std::move(cnpjResponsavelTecnico));
}

std::filesystem::path TDocumentosFiscaisBusiness::ArquivoCertificado() {
  return plataforma::MapearCaminho("C:\\Mirtelo\\Certificado\\MIRTELO_AUTOMACAO.pfx");
}

std::filesystem::path TDocumentosFiscaisBusiness::PastaCertificadosInstalados() {
  return plataforma::MapearCaminho("C:\\Mirtelo\\Certificado\\Instalados\\");
}

std::vector<unsigned char> TDocumentosFiscaisBusiness::InstalarCertificado(TEmpresa& empresa) {
  const std::filesystem::path arquivo = ArquivoCertificado();
  const std::string nome = arquivo.filename().string();
  std::lock_guard<std::mutex> trava(TravaCertificado());
  const bool temTexto = !empresa.unn_tx_certificado.empty();
  // The folder is the service's user's: walked from the station root, never through a link, and
  // made (for that user alone) only when there is a certificate to put in it.
  const plataforma::AberturaSemLigacao pasta = plataforma::AbrirPastaSemLigacoes(
      arquivo.parent_path(), temTexto ? std::optional<mode_t>(0700) : std::nullopt);
  LeituraArquivoCertificado atual;
  if (pasta.Aberta()) atual = LerArquivoCertificado(pasta.fd.get(), pasta.lugar, nome);
  else if (!pasta.inexistente) atual.recusa = pasta.motivo;
  // What stands there and is no file of the certificate counts as no file: the company's own
  // certificate, when it holds one, takes its place.
  if (!atual.recusa.empty()) GravarLog("NFCE - certificado recusado: " + atual.recusa);
  if (!temTexto || (atual.lido && empresa.unn_tx_certificado == empresa.unn_tx_certificado_instalado))
    return std::move(atual.bytes);
  auto decodificado = DecodificarBase64(empresa.unn_tx_certificado);
  if (!decodificado) throw ErroFiscal("Certificado da empresa não está em base64");
  std::vector<unsigned char> bytes = std::move(*decodificado);
  // A certificate that cannot be written still signs this document: the file is only its copy for
  // the next run, and the row keeps saying it is not installed, so the next run writes it again.
  std::string falha = pasta.motivo;
  if (pasta.Aberta()) {
    // The certificate's private key is in it: the folder is closed to every other account.
    falha = ::fchmod(pasta.fd.get(), 0700) != 0 ? pasta.lugar.string() + ": " + std::strerror(errno)
                                                 : GravarAtomico(pasta.fd.get(), pasta.lugar, nome, bytes);
  }
  if (!falha.empty()) {
    GravarLog("NFCE - certificado não instalado em " + arquivo.string() + " (" + falha +
              "); usado o certificado da empresa");
    return bytes;
  }
  // Only this column: a whole-row rewrite from this copy would undo concurrent changes of others.
  const TDescricaoEntidade& d = DescricaoDe<TEmpresa>();
  const TPropriedade* p = d.PorNome("unn_tx_certificado_instalado");
  FConexao->ExecutarComParametros(
      "update " + FConexao->Identificador(d.tabela) + " set " + FConexao->Identificador(p->campo) + " = $1",
      {empresa.unn_tx_certificado});
  empresa.unn_tx_certificado_instalado = empresa.unn_tx_certificado;
  GravarLog("NFCE - Certificado instalado em " + arquivo.string());
  return bytes;
}

void TDocumentosFiscaisBusiness::CarregarCertificado(TComponenteNfce& componente, TEmpresa& empresa,
                                                     bool pbValidacaoCertificado,
                                                     const TEmitenteNfe* pJCdsEmitente,
                                                     bool pbEmissaoNfe) {
  TConfiguracaoNfce& c = componente.Configuracoes;
  // 1. Installation.
  const std::vector<unsigned char> bytes = InstalarCertificado(empresa);
  // 2. The file and its password.
  c.origem = OrigemCertificado::Arquivo;
  c.arquivoCertificado = ArquivoCertificado();
  c.senhaCertificado = empresa.unn_ds_nfe_pin;
  // 3. Loading.
  if (pbValidacaoCertificado) {
    GravarLog("NFCE - Carregando arquivo de certificado");
    try {
      c.certificado = TCertificadoDigital::DePkcs12(bytes, empresa.unn_ds_nfe_pin);
      GravarLog("NFCE - Certificado carregado");
    } catch (const std::exception& e) {
      GravarLog(std::string("NFCE - Erro SSL.CarregarCertificado: ") + e.what());
      GravarLog("NFCE - Carregando certificado instalado");
      CarregarCertificadoInstalado(componente, empresa, pJCdsEmitente);
    }
  }
  // 4. Security code.
  if (!pbEmissaoNfe) {
    c.idCsc = ConfigPistaNfce.NFCE_CSC_ID;
    c.csc = ConfigPistaNfce.NFCE_CSC_DESC;
    c.exibirErroSchema = false;
    if (Trim(c.csc).empty() && pbValidacaoCertificado) {
      GravarLog("CSC não configurado!");
      throw ErroFiscal("CSC não configurado!");
    }
  }
  // 5. Web services.
  c.uf = Trim(empresa.unn_ds_uf);
  c.tpAmb = ConfigPistaNfce.NFCE_AMBIENTE == "2" ? 2 : 1;
  c.visualizar = false;
  c.salvarMensagens = true;
  c.ajustaAguardaConsultaRet = true;
  // 6. The technical responsible's own company never issues in production.
  if (!FCnpjResponsavelTecnico.empty() && Trim(RemoverMascara(empresa.unn_ds_cnpj)) == FCnpjResponsavelTecnico)
    c.tpAmb = 2;
  // 7. Time-outs.
  c.timeoutMs = 60000;
  c.intervaloTentativasMs = 3000;
  // 8. An NF-e issuer's own environment.
  if (pJCdsEmitente) c.tpAmb = pJCdsEmitente->unn_fl_nfe_producao == "S" ? 1 : 2;
  // 9. Files.
  const auto argumentos = LinhaComando();
  const bool debug = argumentos.size() > 1 && argumentos[1] == "DEBUG";
  c.separarPorDia = true;
  c.salvarEventos = debug;
  c.salvarApenasProcessados = debug;
  // No fixed folder: the package in use is the newest the station and the executable hold
  // (PastaEsquemas), the one the messages to the authority are checked against too.
  c.pastaSchemas.clear();
  c.pastaXml = plataforma::MapearCaminho("C:\\Mirtelo\\NFCe\\XML\\");
}

void TDocumentosFiscaisBusiness::CarregarCertificadoInstalado(TComponenteNfce& componente,
                                                              const TEmpresa& empresa,
                                                              const TEmitenteNfe* pJCdsEmitente) {
  TConfiguracaoNfce& c = componente.Configuracoes;
  std::string serie = ConfigPistaNfce.NFCE_CERTIFICADO_SERIE;
  if (serie.empty()) serie = empresa.unn_ds_nfe_certificado;
  const std::string uf = Trim(empresa.unn_ds_uf);
  c.forcarTls12 = uf == "GO" || uf == "SP" || ConfigPistaNfce.NFCE_USA_TLS_1_2 == "SIM";
  if (pJCdsEmitente) {
    c.uf = Trim(pJCdsEmitente->UNN_DS_UF);
    c.tpAmb = pJCdsEmitente->unn_fl_nfe_producao == "S" ? 1 : 2;
    if (empresa.unn_tx_certificado.empty()) {
      serie = ConfigPistaNfce.NFCE_CERTIFICADO_SERIE;
      if (serie.empty()) serie = pJCdsEmitente->UNN_DS_NFE_CERTIFICADO;
    }
  }
  c.origem = OrigemCertificado::Instalado;
  c.numeroSerie = serie;
  c.certificado = ProcurarCertificadoPorSerie(PastaCertificadosInstalados(), serie, empresa.unn_ds_nfe_pin);
  if (c.certificado) GravarLog("NFCE - Certificado instalado carregado, série " + c.certificado->NumeroSerie());
  else GravarLog("NFCE - Nenhum certificado instalado com a série " + serie);
}

bool TDocumentosFiscaisBusiness::EnvioSincrono(TComponenteNfce& componente, TConexao& conexao,
                                               bool pbPadrao) {
  bool resultado = pbPadrao;
  const int modelo = componente.Documento.ide.mod;
  try {
    const std::string coluna = modelo == 55 ? "psf_bl_nfe_sincrono" : "psf_bl_nfce_sincrono";
    try {
      TResultado r = conexao.ExecutarComParametros(
          "select * from parametros_sefaz where psf_ds_uf = $1 and psf_bl_producao = $2",
          {Trim(componente.Documento.emit.enderEmit.UF).empty() ? Trim(componente.Configuracoes.uf)
                                                               : Trim(componente.Documento.emit.enderEmit.UF),
           std::string(componente.Configuracoes.tpAmb == 2 ? "false" : "true")});
      if (r.Linhas() > 0) {
        const int col = r.Coluna(coluna);
        resultado = col >= 0 && !r.Nulo(0, col) && (r.Texto(0, col) == "t" || r.Texto(0, col) == "true");
        const int id = r.Coluna("psf_cd_id_csrt"), hash = r.Coluna("psf_ds_hash_csrt");
        componente.Configuracoes.idCsrt =
            id >= 0 && !r.Nulo(0, id) ? std::atoi(std::string(r.Texto(0, id)).c_str()) : 0;
        componente.Configuracoes.csrt = hash >= 0 && !r.Nulo(0, hash) ? std::string(r.Texto(0, hash)) : "";
      }
    } catch (const ErroBanco&) {
      // No parameter table or row readable: the default stands.
    }
    GravarLog("Envio documento fiscal modelo " + std::to_string(modelo) +
              (resultado ? ": Sincrono" : ": Assincrono"));
  } catch (const std::exception& e) {
    GravarLog(std::string("Erro NFCE/NFE - EnvioSincrono: ") + e.what());
  }
  return resultado;
}

std::string TDocumentosFiscaisBusiness::getUrlQrCode(TComponenteNfce& componente,
                                                     const TConfigPistaNfce& config) {
  const VersaoQrCode lembrada = componente.Configuracoes.versaoQrCode;
  VersaoQrCode versao = lembrada;
  const std::string& texto = config.NFCE_VERSAO_QRCODE;
  if (Trim(texto).empty()) versao = VersaoQrCode::Indeterminada;
  else if (texto == "0") versao = VersaoQrCode::Indeterminada;
  else if (texto == "1") versao = VersaoQrCode::V100;
  else if (texto == "2") versao = VersaoQrCode::V200;
  else if (texto == "3") versao = VersaoQrCode::V300;
  // Only 2.00 is built: the undetermined version is it, so the stored address matches the printed
  // code; the others are not supported.
  if (versao == VersaoQrCode::V100 || versao == VersaoQrCode::V300)
    GravarLog("NFCE - QR code versão " + texto + " não suportada; usada a versão 2.00");
  componente.Configuracoes.versaoQrCode = VersaoQrCode::V200;
  std::string url;
  try {
    url = componente.CalcularQrCode();
  } catch (...) {
    componente.Configuracoes.versaoQrCode = lembrada;
    throw;
  }
  componente.Configuracoes.versaoQrCode = lembrada;
  return url;
}

std::string TDocumentosFiscaisBusiness::getFormaPagamento(std::string_view nome,
                                                          const TTransferenciaPagamento* transferencia) {
  if (nome == "DINHEIRO") return "01";
  if (nome == "CHEQUE") return "02";
  if (nome == "C" || nome == "CARTÃO" || nome == "TEF") return "03";
  if (nome == "D") return "04";
  if (nome == "NOTAS" || nome == "CARTA") return "05";
  if (nome == "V") return "13";
  if (nome == "P") return "17";
  if (nome == "L") return "18";
  if (nome == "CASHBACK" || nome == "RESGATE DE PONTOS") return "19";
  if (nome == "TRANSF") {
    if (transferencia && transferencia->trb_cd_tipo == 2)
      return Trim(transferencia->trb_ds_instituicao).empty() ? "20" : "17";
    return "18";
  }
  return "99";
}

std::optional<int> TDocumentosFiscaisBusiness::getIndicadorPagamento(std::string_view tPag,
                                                                     std::optional<double> vencimento,
                                                                     std::optional<double> hoje) {
  if (tPag == "90") return std::nullopt;
  if (tPag == "05") return 1;
  if (!vencimento) return 0;
  const double dia = std::floor(hoje ? *hoje : AgoraDias());
  return std::floor(*vencimento) > dia + 1 ? 1 : 0;
}

std::string TDocumentosFiscaisBusiness::BandeiraCartao(std::string_view administradora,
                                                       std::string_view operadora) {
  if (MaiusculasAscii(operadora).find("PICPAY") != std::string::npos) return "99";
  // First match wins: "HIPERCARD" is 07 although it also holds "ELO"'s letters later on.
  static constexpr std::pair<std::string_view, std::string_view> kBandeiras[] = {
      {"VISA", "01"},     {"ELETRON", "01"}, {"MASTERCARD", "02"}, {"MAESTRO", "02"}, {"AMERICAN", "03"},
      {"EXPRESS", "03"},  {"SOROCRED", "04"}, {"DINERS", "05"},    {"HIPER", "07"},   {"AURA", "08"},
      {"CABAL", "09"},    {"ALELO", "10"},   {"ELO", "06"},
  };
  const std::string nome = MaiusculasAscii(administradora);
  for (const auto& [texto, codigo] : kBandeiras)
    if (nome.find(texto) != std::string::npos) return std::string(codigo);
  return "99";
}

void TDocumentosFiscaisBusiness::MontarPagamentosNFCeNFe(TComponenteNfce& AcbrNFCE, TConexao& Conexao,
                                                         std::string_view psPedido,
                                                         std::string_view sReferenciaPDV,
                                                         const TEmpresa& Empresa,
                                                         bool pDetalharPagammentoCartaoTransferencia,
                                                         bool pbEnviaPagamentoIntegrado) {
  TPagNfce& pag = AcbrNFCE.Documento.pag;
  const std::string cnpjEmpresa = RemoverMascara(Empresa.unn_ds_cnpj);
  auto cnpjOuEmpresa = [&](const std::string& cnpj) {
    const std::string limpo = RemoverMascara(cnpj);
    return limpo.empty() ? cnpjEmpresa : limpo;
  };
  try {
    Currency pago;
    bool cartoes = false, transferencias = false;
    // 1. Payment lines; cards and transfers come from their own records.
    TVendaPrazoDao linhas(Conexao);
    TPrazoDao prazos(Conexao);
    for (const TVendaPrazo& linha : linhas.getPrazosCodigoVenda(psPedido)) {
      if (linha.vep_vl_valor() < 0.01) continue;
      const TPrazo prazo = prazos.readReferencia(linha.vep_ds_prazo_referencia);
      const int codigo = CodigoFormaPagamento(prazo.pra_fl_tipo());
      if (codigo == 3 || codigo == 8) {
        cartoes = true;
        continue;
      }
      if (codigo == 14) {
        transferencias = true;
        continue;
      }
      std::string nome = prazo.pra_fl_tipo();
      if (linha.vep_ds_tipo.find("RESGATE DE PONTO") != std::string::npos) nome = "RESGATE DE PONTOS";
      else if (linha.vep_ds_tipo.find("CASHBACK") != std::string::npos) nome = "CASHBACK";
      TDetPag p;
      p.tPag = getFormaPagamento(nome);
      p.vPag = ValorEscrito(Currency(linha.vep_vl_valor()));
      p.indPag = getIndicadorPagamento(p.tPag);
      if (p.tPag == "99") p.xPag = nome;
      pag.detPag.push_back(p);
      pago += p.vPag;
    }
    // 2. Cards.
    if (cartoes) {
      TCartaoDao recebiveis(Conexao);
      TAdministradoraDao administradoras(Conexao);
      for (const TCartao& cartao : recebiveis.getCartoesEnviarStatus(psPedido)) {
        const TAdministradora adm = administradoras.ReadReference(cartao.car_ds_adm_referencia());
        TDetPag p;
        p.tPag = getFormaPagamento(cartao.car_ds_tipo.empty() ? adm.adm_fl_tipo : cartao.car_ds_tipo);
        if (p.tPag == "99") p.xPag = NomeFormaPagamento(3);
        p.indPag = getIndicadorPagamento(p.tPag, cartao.car_dt_bom_para.dias);
        p.vPag = ValorEscrito(Currency(cartao.car_vl_cartao));
        pago += p.vPag;
        TCartaoPag c;
        c.CNPJ = RemoverMascara(adm.for_ds_cnpj_cpf);
        c.cAut = PrimeirosCaracteres(Trim(cartao.car_ds_autorizacao), 20);
        c.tpIntegra = pbEnviaPagamentoIntegrado || !cartao.car_ds_transacao_tef.empty() ||
                              !cartao.car_ds_carteira_digital.empty() || cartao.car_ts_tef.dias > 0
                          ? 1
                          : 2;
        if (pDetalharPagammentoCartaoTransferencia) {
          c.idTermPag = std::string(sReferenciaPDV);
          c.CNPJReceb = cnpjOuEmpresa(Empresa.unn_ds_tef_cnpj);
        }
        c.tBand = BandeiraCartao(adm.adm_ds_administradora, cartao.car_ds_operadora);
        p.card = c;
        pag.detPag.push_back(p);
      }
    }
    // 3. Transfers and instant payments.
    if (transferencias) {
      TTransferenciaBancariaDao transferenciasDao(Conexao);
      TContaDao contas(Conexao);
      TFornecedorDao fornecedores(Conexao);
      for (const TTransferenciaBancaria& t : transferenciasDao.consultarPorVenda(psPedido)) {
        // Unmasked either way: the layout's CNPJ is 14 digits.
        std::string cnpjInstituicao = RemoverMascara(t.trb_ds_cnpj_instituicao);
        if (cnpjInstituicao.empty()) {
          const TConta conta = contas.Read(t.trb_cd_conta);
          cnpjInstituicao = RemoverMascara(fornecedores.Read(conta.con_cd_fornecedor).for_ds_cnpj_cpf);
        }
        const TTransferenciaPagamento dados{t.trb_cd_tipo, t.trb_ds_instituicao};
        TDetPag p;
        p.tPag = getFormaPagamento(NomeFormaPagamento(14), &dados);
        if (p.tPag == "99") p.xPag = "TRANSF";
        p.indPag = getIndicadorPagamento(p.tPag, t.trb_dt_transferencia_bancaria.dias);
        p.vPag = ValorEscrito(Currency(t.trb_vl_transferencia_bancaria));
        pago += p.vPag;
        if (p.tPag == "17" && pDetalharPagammentoCartaoTransferencia) {
          TCartaoPag c;
          c.CNPJ = cnpjInstituicao;
          c.cAut = PrimeirosCaracteres(Trim(t.trb_ds_documento), 20);
          c.tpIntegra = pbEnviaPagamentoIntegrado || !t.trb_ds_instituicao.empty() ? 1 : 2;
          c.idTermPag = std::string(sReferenciaPDV);
          c.CNPJReceb = cnpjOuEmpresa(Empresa.unn_ds_pagpix_cnpj);
          p.card = c;
        }
        pag.detPag.push_back(p);
      }
    }
    // 5. Change, or the part of the total no payment covers, in cash. Every payment is summed as
    // written (cents) and vNF is a sum of written amounts, so the remainder is exact and the
    // payments cover vNF to the cent.
    const Currency vNF = AcbrNFCE.Documento.total.ICMSTot.vNF;
    const Currency diff = vNF - pago;
    if (diff < Currency::DeDezMilesimos(100)) {
      pag.vTroco = diff < Currency() ? -diff : diff;
    } else {
      TDetPag p;
      p.tPag = "01";
      p.vPag = diff;
      p.indPag = 0;
      pag.detPag.push_back(p);
    }
    // 6. Payments of nothing.
    std::erase_if(pag.detPag, [](const TDetPag& p) { return p.vPag == Currency(); });
  } catch (const std::exception& e) {
    GravarLogErro(std::string("TDocumentosFiscaisBusiness Erro: ") + e.what());
  }
}

}  // namespace vorzo::fiscal
