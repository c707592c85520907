#include "sales/emissao/NFCeBusiness.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>

#include "forecourt/AbastecimentoDao.hpp"
#include "forecourt/Bico.hpp"
#include "framework/Aplicacao.hpp"
#include "framework/DataHora.hpp"
#include "records/Documentos.hpp"
#include "framework/Erro.hpp"
#include "framework/Log.hpp"
#include "framework/Texto.hpp"
#include "framework/ValorExato.hpp"
#include "platform/Caminhos.hpp"
#include "platform/PastaSemLigacoes.hpp"
#include "records/Produto.hpp"
#include "sales/ProdutoOrigem.hpp"
#include "sales/VendaItem.hpp"
#include "sales/fiscal/ChaveAcesso.hpp"
#include "sales/fiscal/ErroFiscal.hpp"
#include "sales/fiscal/XmlNfce.hpp"

namespace vorzo::fiscal {

namespace {

std::string Booleano(bool b) { return b ? "True" : "False"; }

// A value with a fixed number of decimals and the station's decimal comma ("12,30").
std::string Fixo(Currency valor, int casas) {
  const Currency r = ArredondarABNTExato(valor, casas);
  const bool negativo = r < Currency();
  std::int64_t dm = negativo ? -r.DezMilesimos() : r.DezMilesimos();
  std::int64_t divisor = 1;
  for (int i = casas; i < 4; ++i) divisor *= 10;
  dm /= divisor;
  std::int64_t escala = 1;
  for (int i = 0; i < casas; ++i) escala *= 10;
  std::string texto = std::to_string(dm / escala);
  if (casas > 0) {
    std::string frac = std::to_string(dm % escala);
    texto += "," + std::string(static_cast<std::size_t>(casas) - frac.size(), '0') + frac;
  }
  return negativo ? "-" + texto : texto;
}

std::int64_t InteiroOuZero(std::string_view texto) { return vendas::InteiroOu(Trim(texto), 0); }

std::string Formatar(const char* formato, auto... valores) {
  char buf[1024];
  std::snprintf(buf, sizeof buf, formato, valores...);
  return buf;
}

ValorExato Porcento(Currency taxa) { return ValorExato(taxa) / ValorExato::DeInteiro(100); }

// CST of IBS and CBS for a monophase item whose tax was retained earlier in the chain.
constexpr const char* kCstMonofasiaRetida = "620";

// The item's IBS and CBS as the tax engine stored them in its columns: amounts as the document
// writes them (the totals sum these), rates and quantities as stored.
TIbsCbs GrupoIbsCbs(const TVendaItem& item) {
  TIbsCbs g;
  g.CST = Trim(item.vei_ds_cbs_cst);
  g.cClassTrib = Trim(item.vei_ds_cbs_classi_trib);
  if (g.CST == kCstMonofasiaRetida) {
    TIbsCbsMonofasicaRetida m;
    m.qBCMonoRet = C(item.vei_vl_quantidade);
    m.adRemIBSRet = C(item.vei_vl_pr_ad_rem_ibs);
    m.vIBSMonoRet = ValorEscrito(C(item.vei_vl_ad_rem_ibs));
    m.adRemCBSRet = C(item.vei_vl_pr_ad_rem_cbs);
    m.vCBSMonoRet = ValorEscrito(C(item.vei_vl_ad_rem_cbs));
    // Tax retained earlier is not due again here: the item's monophase totals are those of the
    // standard, subject-to-retention and deferred groups, none of which a retained item has.
    m.vTotIBSMonoItem = m.vTotCBSMonoItem = Currency();
    g.gIBSCBSMono = m;
    return g;
  }
  // No monophase quantity here: the layout takes an item as regular or as monophase, never both.
  TIbsCbsRegular r;
  r.vBC = ValorEscrito(C(item.vei_vl_bc_cbs));
  r.pIBSUF = C(item.vei_vl_aliquota_Ibs);
  r.vIBSUF = ValorEscrito(C(item.vei_vl_ibs));
  if (item.vei_vl_reducao_aliquota_ibs > 0) {
    r.gRedUF = TReducaoAliquota{C(item.vei_vl_reducao_aliquota_ibs), C(item.vei_vl_aliquota_efetiva_ibs)};
    // The municipality's rate is 0, so is the rate its reduction leaves.
    r.gRedMun = TReducaoAliquota{C(item.vei_vl_reducao_aliquota_ibs), Currency()};
  }
  r.vIBS = r.vIBSUF + r.vIBSMun;
  r.pCBS = C(item.vei_vl_aliquota_cbs);
  r.vCBS = ValorEscrito(C(item.vei_vl_cbs));
  if (item.vei_vl_reducao_aliquota > 0)
    r.gRedCBS = TReducaoAliquota{C(item.vei_vl_reducao_aliquota), C(item.vei_vl_aliquota_efetiva_cbs)};
  g.gIBSCBS = r;
  return g;
}

void SomarIbsCbs(TIbsCbsTot& t, const TIbsCbs& g) {
  if (g.gIBSCBS) {
    const TIbsCbsRegular& r = *g.gIBSCBS;
    t.vBCIBSCBS += r.vBC;
    t.vIBSUF += r.vIBSUF;
    t.vIBSMun += r.vIBSMun;
    t.vIBS += r.vIBS;
    t.vCBS += r.vCBS;
  }
  if (g.gIBSCBSMono) {
    t.monofasia = true;
    t.vIBSMonoRet += g.gIBSCBSMono->vIBSMonoRet;
    t.vCBSMonoRet += g.gIBSCBSMono->vCBSMonoRet;
  }
}

// The log of the item steps: every line names the sale; a step logs its start and its time.
class RegistroEtapas {
 public:
  explicit RegistroEtapas(std::string pedido) : prefixo_("[NFCe][pedido=" + std::move(pedido) + "] ") {}
  void Log(const std::string& texto) const { GravarLog(prefixo_ + texto); }
  void Etapa(const char* nome, const std::function<void()>& corpo) const {
    Log(std::string("==> ") + nome);
    const auto inicio = std::chrono::steady_clock::now();
    corpo();
    Log(Formatar("%s: %d ms", nome, Milissegundos(inicio)));
  }
  static int Milissegundos(std::chrono::steady_clock::time_point inicio) {
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - inicio).count());
  }

 private:
  std::string prefixo_;
};

}  // namespace

// ---- Construction ------------------------------------------------------------------------------

TNFCeBusiness::TNFCeBusiness(TConexao& pConexao, int pcodPdv, std::string_view pnfc_cd_pedido,
                             bool pbValidacaoCertificado)
    : TNFCeBusiness(pConexao, pcodPdv, pnfc_cd_pedido, pbValidacaoCertificado, nullptr, nullptr) {}

TNFCeBusiness::TNFCeBusiness(TContextoPdv& pContexto, const TVenda& pVenda)
    : TNFCeBusiness(pContexto.Conexao(), pContexto.CodigoPdv(), pVenda.ven_ds_referencia, true, &pContexto, &pVenda) {}

TNFCeBusiness::TNFCeBusiness(TConexao& pConexao, int pcodPdv, std::string_view pnfc_cd_pedido,
                             bool pbValidacaoCertificado, TContextoPdv* pContexto, const TVenda* pVenda)
    : Conexao(&pConexao), vCodPdv(pcodPdv), FContexto(pContexto), bValidacaoCertificado(pbValidacaoCertificado) {
  // 1. Accumulators.
  vIRRF = 0;
  vRetCSLL = 0;
  valorTotalVenda = 0;
  cli_bl_descontar_irrf_nfe_saida = false;
  // 2. The component: model 65, layout 4.00, QR code 2.00; its log is the program's.
  FAcbrNFCE = std::make_unique<TComponenteNfce>();
  FAcbrNFCE->Documento.ide.mod = 65;
  FAcbrNFCE->Configuracoes.versaoQrCode = VersaoQrCode::V200;
  // 3. The POS's settings.
  FConfigPistaNfce = FContexto ? FContexto->Nfce() : TConfigPistaNfceDao(pConexao).Read(static_cast<int32_t>(pcodPdv));
  FConfigPistaNaoFiscal = FContexto ? FContexto->NaoFiscal()
                                    : TConfigPistaNaoFiscalDao(pConexao).Read(static_cast<int32_t>(pcodPdv));
  FResponsavelTecnico = LerResponsavelTecnico();
  // 4. The company.
  FEmpresa = std::make_unique<TEmpresa>(FContexto ? FContexto->Empresa() : TEmpresaDao(pConexao).Read(0));
  // 5. The row, the sale (unless the caller holds it) and its customer.
  FNfce = TNfceDao(pConexao).ReadNfcCdPedido(pnfc_cd_pedido);
  vVenda = pVenda ? *pVenda : TVendaDao(pConexao).Read(FNfce.nfc_cd_pedido);
  vCliente = TClienteBeanDao(pConexao).Read(vVenda.cli_ds_referencia);
  ReferenciaPDV = vVenda.ven_ds_pdv;
  EmiteEmContigencia = false;
  // 6. The component's configuration, which may install the certificate and so change the company.
  {
    auto documentos = TDocumentosFiscaisBusiness::Create(pConexao, pcodPdv, FConfigPistaNfce, FResponsavelTecnico.CNPJ);
    documentos->CarregarCertificado(*FAcbrNFCE, *FEmpresa, pbValidacaoCertificado, nullptr, false);
  }
  // 7. The company as it now stands. What the configuration writes of it (the installed
  // certificate) it also sets on this copy, so a sale handed over by its call, whose company the
  // call has just read, is not read again.
  if (!pVenda) FEmpresa = std::make_unique<TEmpresa>(TEmpresaDao(pConexao).Read(0));
  if (FContexto) FContexto->DefinirEmpresa(*FEmpresa);
}

std::unique_ptr<TNFCeBusiness> TNFCeBusiness::Create(TConexao& pConexao, int pcodPdv,
                                                     std::string_view pnfc_cd_pedido,
                                                     bool pbValidacaoCertificado) {
  return std::make_unique<TNFCeBusiness>(pConexao, pcodPdv, pnfc_cd_pedido, pbValidacaoCertificado);
}

std::unique_ptr<TNFCeBusiness> TNFCeBusiness::Create(TContextoPdv& pContexto, const TVenda& pVenda) {
  return std::make_unique<TNFCeBusiness>(pContexto, pVenda);
}

// ---- The document ------------------------------------------------------------------------------

bool TNFCeBusiness::Gerar(bool pCorrigindo) {
  GravarLog("Gerar " + FNfce.nfc_fl_status + " " + FMsgStatus);
  FAcbrNFCE->Documento = TDocumentoNfce{};
  GravarLog("DadosDoNFCe");
  DadosDoNFCe(pCorrigindo || FNfce.nfc_fl_status == "O");
  GravarLog("ProdutosDoNFCe");
  ProdutosDoNFCe();
  GravarLog("ServicosDoNFCe");
  ServicosDoNFCe();
  GravarLog("TotalizadoresDoNFCe");
  TotalizadoresDoNFCe();
  GravarLog("ObservacoesDoNFCe");
  ObservacoesDoNFCe();
  GravarLog("PagamentosDoNFCe");
  PagamentosDoNFCe();
  FAcbrNFCE->GerarXML();
  if (ModoDebug()) GravarCopiaDebug();
  return true;
}

void TNFCeBusiness::DadosDoNFCe(bool offline) {
  TDocumentoNfce& d = FAcbrNFCE->Documento;
  const TEmpresa& emp = *FEmpresa;
  // Identification.
  TIdeNfce& ide = d.ide;
  ide.verProc = "26.03.1.1";
  ide.codigoNumerico = FNfce.nfc_cd_nfce;
  ide.natOp = "VENDA";
  ide.mod = 65;
  ide.serie = FNfce.nfc_cd_serie;
  ide.nNF = FNfce.nfc_cd_nota;
  ide.tpNF = 1;
  ide.dhSaiEnt.dias = vVenda.ven_dt_fiscal.dias + (vVenda.ven_tm_venda.dias - static_cast<std::int64_t>(vVenda.ven_tm_venda.dias));
  ide.dhEmi = vVenda.ven_ts_venda;
  // Emission type.
  if (offline) {
    ide.tpEmis = 9;
    ide.dhCont = vVenda.ven_ts_venda;
    ide.xJust = "Perda de comunicacao com a Internet";
  } else {
    ide.tpEmis = 1;
  }
  ide.tpAmb = FAcbrNFCE->Configuracoes.tpAmb;
  ide.finNFe = 1;
  ide.tpImp = 4;
  ide.indFinal = 1;
  ide.indPres = 1;
  ide.idDest = 1;
  ide.indIntermed = 0;
  // Issuer.
  TEmitNfce& emit = d.emit;
  emit.CNPJ = RemoverMascara(emp.unn_ds_cnpj);
  emit.IE = RemoverMascara(emp.unn_ds_inscricao_estadual);
  emit.xNome = emp.unn_ds_razao_social;
  emit.xFant = emp.unn_ds_fantasia;
  emit.IM = RemoverMascara(emp.unn_ds_inscricao_municipal);
  emit.IEST.clear();
  emit.CNAE.clear();
  TEndereco& end = emit.enderEmit;
  end.fone = emp.telefone_fiscal();
  end.xLgr = emp.unn_ds_logradouro;
  end.nro = emp.unn_cd_numero;
  end.xCpl.clear();
  end.xBairro = emp.unn_ds_bairro;
  end.xMun = emp.cid_ds_cidade;
  end.cMun = emp.cid_cd_cidade;
  end.UF = Trim(emp.unn_ds_uf);
  end.CEP = InteiroOuZero(RemoverMascara(emp.unn_ds_cep));
  end.cPais = 1058;
  end.xPais = "BRASIL";
  // Tax regime.
  if (emp.SimplesNacional()) {
    const std::string crt = std::to_string(emp.pfi_cd_crt);
    emit.CRT = crt == "1" ? 2 : crt == "2" ? 3 : 1;
  } else {
    emit.CRT = 3;
  }
  ide.cUF = CodigoUfIbge(emp.unn_ds_uf);
  ide.cMunFG = emp.cid_cd_cidade;
  // Recipient, only with a valid taxpayer document.
  const TVendaEndereco endereco = TVendaEnderecoDao(*Conexao).Read(vVenda.ven_ds_referencia);
  if (ValidarCpfCnpj(endereco.pee_ds_cnpj_cpf)) {
    const bool cnpj = TamanhoCnpj(endereco.pee_ds_cnpj_cpf);
    if (cnpj && Trim(emp.unn_ds_uf) == "SC") throw ErroFiscal("Não é possivel emitir Nfce para PJ em SC.");
    const std::string cepEmpresaTexto = RemoverMascara(emp.unn_ds_cep);
    const std::int64_t cepEmpresa = TextoParaInteiro(cepEmpresaTexto);
    TDestNfce dest;
    (cnpj ? dest.CNPJ : dest.CPF) = RemoverMascara(endereco.pee_ds_cnpj_cpf);
    dest.ISUF.clear();
    dest.xNome = endereco.pee_ds_cliente_nome;
    dest.indIEDest = 9;
    TEndereco e;
    e.CEP = LerInteiro(RemoverMascara(endereco.pee_ds_cep)).value_or(cepEmpresa);
    e.xLgr = endereco.pee_ds_endereco;
    e.nro = endereco.pee_ds_numero;
    e.xCpl = endereco.pee_ds_complemento;
    e.xBairro = endereco.pee_ds_bairro;
    e.cMun = endereco.pee_cd_cidade;
    e.xMun = endereco.pee_ds_cidade;
    e.UF = Trim(endereco.pee_ds_uf);
    e.cPais = 1058;
    e.xPais = "BRASIL";
    dest.enderDest = e;
    d.dest = dest;
  }
  // Technical responsible.
  GravarLog("INFORMA RESPONSAVEL TECNICO");
  if (FResponsavelTecnico.Completo()) {
    TInfRespTec r;
    r.CNPJ = FResponsavelTecnico.CNPJ;
    r.xContato = FResponsavelTecnico.xContato;
    r.email = FResponsavelTecnico.email;
    r.fone = FResponsavelTecnico.fone;
    r.idCSRT = emp.unn_cd_csrt;
    r.chaveCsrt = emp.unn_ds_hash_csrt;
    d.infRespTec = r;
  } else {
    GravarLog("NFCE - AVISO: responsável técnico não configurado (CNPJ, CONTATO, EMAIL e TELEFONE da seção "
              "RESPONSAVEL_TECNICO); o documento sai sem infRespTec");
  }
}

void TNFCeBusiness::ProdutosDoNFCe() {
  TDocumentoNfce& d = FAcbrNFCE->Documento;
  const TEmpresa& emp = *FEmpresa;
  const std::string pedido = FNfce.nfc_cd_pedido;
  const std::string ufEmpresa = Trim(emp.unn_ds_uf);
  const RegistroEtapas log(pedido);
  const auto inicioTotal = std::chrono::steady_clock::now();
  try {
    log.Etapa("Zerando totalizadores", [&] {
      try {
        // Every total, the reform's (IBS, CBS, vNFTot) with them: a second Gerar on the same
        // issuer sums from nothing again.
        d.total = TTotalNfce{};
      } catch (const std::exception& e) {
        log.Log("[FATAL] Zerando totalizadores: " + NomeClasseErro(e) + " - " + e.what());
        throw;
      }
    });
    log.Etapa("Carregando venda/cliente", [&] {
      // The sale and its customer as the issuer took them: nothing of the call changes either row
      // but the issuer itself, which keeps its copy of the sale up to date as it writes.
      log.Log(Formatar("Venda: cli_ref=%s ven_vl_venda=%s ven_bl_funcao_mirtelopdv=%s", vVenda.cli_ds_referencia.c_str(),
                       TextoDecimal(vVenda.ven_vl_venda).c_str(), Booleano(vVenda.ven_bl_funcao_mirtelopdv).c_str()));
      cli_bl_descontar_irrf_nfe_saida = vCliente.cli_bl_descontar_irrf_nfe_saida;
      valorTotalVenda = vVenda.ven_vl_venda;
      log.Log(Formatar("Cliente: descontar_irrf=%s | valorTotalVenda=%s", Booleano(cli_bl_descontar_irrf_nfe_saida).c_str(),
                       TextoDecimal(valorTotalVenda).c_str()));
    });
    if (vVenda.ven_bl_funcao_mirtelopdv || Corrigindo)
      log.Etapa("CorrigeValoresVendaItem", [&] { TVendaItem::CorrigeValoresVendaItem(pedido, true, *Conexao); });
    std::vector<TVendaItem> itens;
    log.Etapa("Carregando itens", [&] {
      TVendaItemDao vendaItens(*Conexao);
      itens = vendaItens.getItens(pedido);
      // Each item's product by the key it was sold by: another product may share its code.
      vendaItens.LerChavesDosProdutos(itens);
      log.Log("Itens carregados: " + std::to_string(itens.size()));
    });
    log.Etapa("Carregando ConfigPistaNfce", [&] {
      // The call's settings are read once for the whole call.
      FConfigPistaNfce = FContexto ? FContexto->Nfce() : TConfigPistaNfceDao(*Conexao).Read(static_cast<int32_t>(vCodPdv));
      log.Log(Formatar("ConfigPista: INFO_ABAST=%s | DENSIDADE=%s", FConfigPistaNfce.NFCE_DESTACA_INFO_ABASTECIMENTO.c_str(),
                       FConfigPistaNfce.NFCE_DESTACA_DENSIDADE_CUPOM.c_str()));
    });
    const std::string ufDestinatario = d.dest && d.dest->enderDest ? d.dest->enderDest->UF : std::string();
    TIcmsTot& tot = d.total.ICMSTot;
    // The items' tax write-back, stored together once the items are done (or the build stops):
    // one statement over all the items instead of one per item and column group.
    TLoteAtualizacoes impostosRecalculados;
    TLeiturasImpostoVenda leiturasImposto;
    {
      try {
        SobPontoDeSalvamento(*Conexao, "vorzo_nfce_produtos",
                             [&] { leiturasImposto.LerProdutosDosItens(*Conexao, itens); });
      } catch (const std::exception& e) {
        // Each item then reads its product on its own, and fails there as it would have.
        log.Log("[WARN] Produtos da venda: " + NomeClasseErro(e) + " - " + e.what());
      }
    }
    struct GravarAoSair {
      TLoteAtualizacoes& lote;
      TConexao& conexao;
      ~GravarAoSair() { lote.Gravar(conexao); }
    } gravarImpostos{impostosRecalculados, *Conexao};

    for (TVendaItem& item : itens) {
      const auto inicioItem = std::chrono::steady_clock::now();
      log.Log(Formatar("ITEM seq=%d ref=%s qtd=%s vProd=%s vDesc=%s vOutro=%s cfop=%s cst=%s csosn=%s abast=%d",
                       item.vei_cd_sequencia, item.pro_ds_referencia.c_str(), TextoDecimal(item.vei_vl_quantidade).c_str(),
                       TextoDecimal(item.vei_vl_subtotal_fiscal).c_str(), TextoDecimal(item.vei_vl_desconto_fiscal).c_str(),
                       TextoDecimal(item.vei_vl_acrescimo_fiscal).c_str(), item.vei_ds_cfop.c_str(), item.vei_ds_cst.c_str(),
                       item.vei_ds_csosn.c_str(), item.vei_cd_abastecimento));
      TProdutoDao produtos(*Conexao);
      TProduto produto;
      std::string descricaoAnp;
      log.Etapa("Lendo produto", [&] {
        produto = leiturasImposto.ProdutoDoItem(*Conexao, item);
        if (produto.pro_cd_produto == 0) throw ErroFiscal("ReadReferencia retornou nil");
        if (!produto.pro_ds_anp.empty()) descricaoAnp = produtos.DescricaoANP(produto.pro_ds_anp);
        log.Log(Formatar("Produto: ref_web=%s nome=%s NCM=%s CEST=%s ANP=%s envia_gtin=%s",
                         produto.pro_ds_referencia_web.c_str(), produto.pro_ds_produto().c_str(), produto.pro_ds_ncm.c_str(),
                         produto.pro_ds_cest.c_str(), produto.pro_ds_anp.c_str(), produto.pro_fl_envia_gtin.c_str()));
        if (produto.pro_fl_envia_gtin == "S") {
          const std::string lancado = item.vei_ds_codigo_lancamento;
          if (SomenteNumeros(lancado).size() > 8 && produtos.existeCodigoBarras(produto.CodigoGravado(), lancado))
            produto.pro_ds_codigo_barra = lancado;
          else
            produto.pro_ds_codigo_barra = produtos.readCodigoBarrasNfce(produto.CodigoGravado());
          log.Log("GTIN aplicado: " + produto.pro_ds_codigo_barra);
        }
      });

      // The CST as the item was stored: the benefit-code rule asks for it before any recalculation.
      const std::string cstGravado = Trim(Copiar(item.vei_ds_cst, 2, 2));
      TDetNfce det;
      TProdNfce& prod = det.prod;
      const bool servico = Trim(produto.pro_fl_tipo()) == "SERVICO";
      log.Etapa("Add Det/Prod", [&] {
        det.nItem = item.vei_cd_sequencia;
        prod.cProd = emp.pfi_bl_cod_externo_nfce_sat && !produto.pro_ds_codigo_externo.empty()
                         ? Trim(produto.pro_ds_codigo_externo)
                         : Trim(produto.pro_ds_referencia_web);
        prod.cEAN = prod.cEANTrib = produto.getCodigoBarras();
        prod.xProd = Trim(produto.pro_ds_produto());
        prod.NCM = Trim(produto.pro_ds_ncm);
        prod.CEST = Trim(produto.pro_ds_cest);
        prod.EXTIPI.clear();
        prod.CFOP = servico ? "5933" : RemoverMascara(item.vei_ds_cfop);
        prod.uCom = prod.uTrib = Trim(produto.pro_ds_unidade_medida_venda);
        prod.qCom = prod.qTrib = C(item.vei_vl_quantidade);
        prod.vUnCom = prod.vUnTrib = C(item.vei_vl_fiscal);
        // Amounts as the document writes them (cents): the totals are sums of these.
        prod.vProd = ValorEscrito(C(item.vei_vl_subtotal_fiscal));
        prod.vDesc = ValorEscrito(C(item.vei_vl_desconto_fiscal));
        prod.vOutro = ValorEscrito(C(item.vei_vl_acrescimo_fiscal));
        prod.vFrete = prod.vSeg = Currency();
        try {
          const std::string beneficio = Trim(produto.pro_ds_cod_benef);
          const bool semBeneficio =
              ufEmpresa == "RJ" && (cstGravado == "00" || cstGravado == "10" || cstGravado == "60");
          if (!beneficio.empty() && !semBeneficio) prod.cBenef = beneficio;
        } catch (const std::exception& e) {
          log.Log("[WARN] cBenef: " + NomeClasseErro(e) + " - " + e.what());
        }
        // Taxable unit other than the unit sold.
        const std::string unidadeTributavel = produto.pun_ds_unidade_tributavel;
        if (!unidadeTributavel.empty() && unidadeTributavel != Trim(produto.pro_ds_unidade_medida_venda)) {
          prod.uTrib = unidadeTributavel;
          prod.qTrib = R4(ValorExato(C(item.vei_vl_quantidade)) * ValorExato(C(produto.pun_vl_conversao_tributavel)));
          if (prod.qTrib == Currency()) throw ErroFiscal("qTrib zerado");
          prod.vUnTribExato = ValorExato(prod.vProd) / ValorExato(prod.qTrib);
          prod.vUnTrib = R4(*prod.vUnTribExato);
          log.Log(Formatar("Conversão trib: uTrib=%s qTrib=%s vUnTrib=%s", prod.uTrib.c_str(), prod.qTrib.Texto().c_str(),
                           DecimalFiscal(*prod.vUnTribExato, 2, 10).c_str()));
        }
        const bool unitarioZerado =
            prod.vUnTribExato
                ? prod.vUnTribExato->Sinal() <= 0 || DecimalFiscal(*prod.vUnTribExato, 0, 10) == "0"
                : prod.vUnTrib <= Currency();
        if (unitarioZerado) throw ErroFiscal("vUnTrib zerado");
        if (prod.vProd <= Currency()) throw ErroFiscal("vProd zerado");
      });

      // Fuel group.
      if (prod.CFOP == "5656" || !produto.pro_ds_anp.empty()) {
        log.Log("Combustível/ANP INICIO");
        if (produto.pro_ds_anp.empty()) throw ErroFiscal("Codigo anp não preenchido para produto com CFOP 5656");
        TComb comb;
        comb.cProdANP = InteiroOuZero(produto.pro_ds_anp);
        comb.descANP = Trim(descricaoAnp);
        if (produto.pro_ds_anp == "210203001") {
          comb.pGLP = C(produto.pgl_vl_pr_glp);
          comb.pGNn = C(produto.pgl_vl_pr_gas_natural);
          comb.pGNi = C(produto.pgl_vl_pr_gas_natural_importado);
          comb.vPart = C(produto.pgl_vl_partida);
        }
        comb.qTemp = prod.qCom;
        if (produto.pro_Vl_Pr_Mistura_Biodisel > 0) comb.pBio = C(produto.pro_Vl_Pr_Mistura_Biodisel);
        comb.UFCons = ufEmpresa;
        if (!produto.pro_js_produto_origem.empty()) {
          const std::vector<TProdutoOrigem> origens = OrigensDoCombustivel(produto);
          for (const TProdutoOrigem& o : origens)
            comb.origComb.push_back(TOrigComb{o.por_cd_indicador_importacao == 1 ? 1 : 0, CodigoUfIbge(o.por_ds_uf),
                                              C(o.por_vl_percentual)});
          log.Log("Origens: " + std::to_string(origens.size()));
        }
        TAbastecimento abastecimento;
        if (produto.GrupoCombustivel() && item.vei_cd_abastecimento > 0)
          abastecimento = TAbastecimentoDao(*Conexao).Read(item.vei_cd_abastecimento);
        if (abastecimento.abt_cd_abastecimento > 0) {
          TEncerrante enc;
          enc.nBico = static_cast<int>(InteiroOuZero(abastecimento.abt_cd_bico));
          enc.nTanque = static_cast<int>(InteiroOuZero(abastecimento.tan_ds_referencia));
          enc.nBomba = static_cast<int>(InteiroOuZero(TBicoDao(*Conexao).Read(abastecimento.abt_cd_bico).bom_ds_referencia));
          enc.vEncFin = C(abastecimento.abt_vl_encerrante_final);
          enc.vEncIni = enc.vEncFin - prod.qCom;
          if (enc.vEncIni < Currency()) enc.vEncIni = Currency();
          log.Log(Formatar("Encerrante: bico=%d tanque=%d bomba=%d EI=%s EF=%s", enc.nBico, enc.nTanque, enc.nBomba,
                           enc.vEncIni.Texto().c_str(), enc.vEncFin.Texto().c_str()));
          comb.encerrante = enc;
          std::string texto;
          if (FConfigPistaNfce.NFCE_DESTACA_INFO_ABASTECIMENTO == "SIM")
            texto = "TQ: " + std::to_string(enc.nTanque) + " BB: " + std::to_string(enc.nBomba) +
                    " BC: " + std::to_string(enc.nBico) + " EI: " + enc.vEncIni.Texto() + " EF: " + enc.vEncFin.Texto();
          if (FConfigPistaNfce.NFCE_DESTACA_DENSIDADE_CUPOM == "SIM" && produto.pun_vl_densidade > 0 &&
              produto.pun_vl_densidade != 1)
            texto += " Densidade: " + Fixo(C(produto.pun_vl_densidade), 3) + " Kg/L";
          if (ufEmpresa == "SC")
            texto = "#DATA#" + FormatarDataIso(abastecimento.abt_ts_abastecimento.dias) + "#HORA#" +
                    FormatarHora(abastecimento.abt_ts_abastecimento.dias) + "#" + texto;
          det.infAdProd = texto;
        }
        prod.comb = comb;
        log.Log("Combustível/ANP FIM");
      }

      // The item's taxes again when they were never computed or disagree with the product.
      const bool semImposto = item.vei_vl_base_calc_icms <= 0 && item.vei_vl_pr_pis <= 0;
      const bool pisDiferente = !item.vei_ds_cst_pis.empty() && item.vei_ds_cst_pis != produto.ptp_ds_cst_pis_saida;
      const bool cofinsDiferente =
          !item.vei_ds_cst_cofins.empty() && item.vei_ds_cst_cofins != produto.ptp_ds_cst_cofins_saida;
      if (semImposto || pisDiferente || cofinsDiferente) {
        // A recalculation that fails leaves the item as it was read: the document then states the
        // stored values, not half of a recalculation.
        const TVendaItem comoGravado = item;
        try {
          // Ignored means the caller's transaction, when there is one, stays usable too.
          SobPontoDeSalvamento(*Conexao, "vorzo_nfce_imposto", [&] {
            item.CalcularImposto(vVenda.cli_ds_referencia, ufDestinatario, false, produto, *Conexao, true,
                                 impostosRecalculados, leiturasImposto);
          });
        } catch (const std::exception& e) {
          item = comoGravado;
          log.Log("[WARN] CalcularImposto: " + NomeClasseErro(e) + " - " + e.what());
        }
      }

      // The tax group follows the item as recalculated.
      const std::string cst = Trim(Copiar(item.vei_ds_cst, 2, 2));
      try {
        log.Etapa("Imposto", [&] {
          TImpostoNfce& imp = det.imposto;
          imp.vTotTrib = Currency();
          const std::string csosn = Trim(item.vei_ds_csosn);
          Currency vBCST, vICMSST, vFCPST, vBC, vFCP, vICMSDeson, vICMS, vICMSMonoRet, qBCMonoRet;
          if (!servico) {
            TIcms icms;
            icms.CST = cst;
            icms.orig = static_cast<int>(InteiroOuZero(Copiar(item.vei_ds_cst, 1, 1)));
            if (csosn != "0") icms.CSOSN = csosn;
            icms.modBC = 3;
            icms.vBC = ValorEscrito(C(item.vei_vl_base_calc_icms));
            icms.pICMS = C(item.vei_vl_pr_icms);
            icms.vICMS = ValorEscrito(C(item.vei_vl_icms));
            auto substituicao = [&] {
              icms.vBCST = ValorEscrito(C(item.Calulo_BaseIcmsST()));
              icms.pICMSST = Currency();
              icms.vICMSST = R2(ValorExato(icms.vBCST) * Porcento(icms.pICMSST));
            };
            if (d.emit.CRT != 1) {
              substituicao();
            } else {
              if (icms.CSOSN != "900") icms.vBC = icms.pICMS = icms.vICMS = Currency();
              if (icms.CSOSN == "201" || icms.CSOSN == "203" || icms.CSOSN == "900") substituicao();
            }
            icms.modBCST = 4;
            icms.pMVAST = Currency();
            icms.pRedBCST = Currency();
            item.Calulo_BaseIcms(ufDestinatario.empty() ? std::string_view() : std::string_view(ufEmpresa), ufEmpresa,
                                 &produto);
            icms.pRedBC = C(item.vei_vl_pr_red_bc_icms);
            // Relieved ICMS.
            static const char* kDesonerados[] = {"20", "30", "40", "41", "50", "70", "90"};
            const bool desonerado =
                std::any_of(std::begin(kDesonerados), std::end(kDesonerados), [&](const char* c) { return cst == c; });
            if (item.vei_cd_motivo_desoneracao > 0 && d.emit.CRT != 1 && desonerado) {
              icms.motDesICMS = item.vei_cd_motivo_desoneracao;
              if (cst == "40") {
                icms.vICMSDeson = CalcularICMSDesonerado(prod.vProd, produto.tid_vl_aliquota);
              } else {
                const ValorExato p = Porcento(icms.pICMS), r = Porcento(icms.pRedBC);
                icms.vICMSDeson = R2(ValorExato(prod.vProd) * p * r / (ValorExato::DeInteiro(1) - p));
              }
              item.vei_ds_codigo_benef = prod.cBenef;
              item.vei_vl_icms_desonerado = icms.vICMSDeson.ParaDouble();
              TVendaItemDao(*Conexao).alterar(item);
            }
            if (cst == "61") {
              icms.adRemICMSRet = C(item.vei_pr_mono_icms_ret);
              icms.vICMSMonoRet = ValorEscrito(C(item.vei_vl_mono_icms_ret));
              icms.qBCMonoRet = C(item.vei_vl_quantidade);
            }
            // Poverty fund.
            if (item.vei_vl_pr_fcp > 0) {
              if (item.vei_vl_fcp <= 0 && icms.vBC > Currency()) {
                icms.vBCFCP = icms.vBC;
                icms.pFCP = C(item.vei_vl_pr_fcp);
                icms.vFCP = R2(ValorExato(icms.vBCFCP) * Porcento(icms.pFCP));
              }
              if (item.vei_vl_fcp > 0) {
                icms.vBCFCP = ValorEscrito(C(item.vei_vl_base_calc_fcp));
                icms.pFCP = C(item.vei_vl_pr_fcp);
                icms.vFCP = ValorEscrito(C(item.vei_vl_fcp));
              }
              if (icms.vBCST > Currency()) {
                icms.vBCFCPST = icms.vBCST;
                icms.pFCPST = C(item.vei_vl_pr_fcp);
                icms.vFCPST = R2(ValorExato(icms.vBCFCPST) * Porcento(icms.pFCPST));
              }
            }
            // Effective ICMS.
            if (cst == "60" || cst == "70" || icms.CSOSN == "500") {
              icms.pRedBCEfet = C(item.vei_vl_pr_red_bc_icms_efet);
              icms.vBCEfet = ValorEscrito(C(item.vei_vl_bc_icms_efet));
              icms.pICMSEfet = C(item.vei_vl_pr_icms_efet);
              icms.vICMSEfet = ValorEscrito(C(item.vei_vl_icms_efet));
            }
            vBC = icms.vBC;
            vICMS = icms.vICMS;
            vBCST = icms.vBCST;
            vICMSST = icms.vICMSST;
            vICMSDeson = icms.vICMSDeson;
            vICMSMonoRet = icms.vICMSMonoRet;
            qBCMonoRet = icms.qBCMonoRet;
            vFCP = icms.vFCP;
            vFCPST = icms.vFCPST;
            imp.ICMS = icms;
          } else {
            TIssqn iss;
            prod.CFOP = "5933";
            iss.vBC = prod.vProd;
            iss.vAliq = C(produto.pun_vl_iss_percentual);
            iss.vISSQN = R2(ValorExato(iss.vBC) * Porcento(iss.vAliq));
            iss.cMunFG = emp.cid_cd_cidade;
            iss.cMun = emp.cid_cd_cidade;
            iss.cListServ = produto.pro_ds_cod_abrasf;
            iss.indISS = iss.vAliq == Currency() ? 2 : 1;
            iss.indIncentivo = 2;
            iss.cServico.clear();
            iss.cPais = 1058;
            imp.ISSQN = iss;
          }
          imp.PIS = TPisCofins{Trim(item.vei_ds_cst_pis), ValorEscrito(C(item.vei_vl_base_calc_pis)),
                               C(item.vei_vl_pr_pis), ValorEscrito(C(item.vei_vl_pis)), Currency(), Currency()};
          imp.COFINS = TPisCofins{Trim(item.vei_ds_cst_cofins), ValorEscrito(C(item.vei_vl_base_calc_cofins)),
                                  C(item.vei_vl_pr_cofins), ValorEscrito(C(item.vei_vl_cofins)), Currency(), Currency()};
          if (servico) {
            if (!d.total.ISSQNtot) d.total.ISSQNtot = TIssqnTot{};
            TIssqnTot& s = *d.total.ISSQNtot;
            s.vServ += prod.vProd;
            s.vBC += prod.vProd;
            s.vISS += imp.ISSQN->vISSQN;
            s.vPIS += imp.PIS.v;
            s.vCOFINS += imp.COFINS.v;
            s.dCompet.dias = static_cast<double>(static_cast<std::int64_t>(AgoraDias()));
          }
          if (item.vei_cd_cbs_ibs_classi_trib > 0) {
            imp.IBSCBS = GrupoIbsCbs(item);
            if (!d.total.IBSCBSTot) d.total.IBSCBSTot = TIbsCbsTot{};
            SomarIbsCbs(*d.total.IBSCBSTot, *imp.IBSCBS);
          }
          // The item's share of vNF, so that the items add up to the document's total.
          det.vItem = prod.vProd - prod.vDesc + prod.vOutro + vICMSST + vFCPST + prod.vFrete + prod.vSeg;
          // Document totals.
          if (!servico) {
            tot.vProd += prod.vProd;
            if (imp.PIS.CST != "05") tot.vPIS += imp.PIS.v;
            if (imp.COFINS.CST != "05") tot.vCOFINS += imp.COFINS.v;
          }
          tot.vBC += vBC;
          tot.vICMS += vICMS;
          tot.vBCST += vBCST;
          tot.vST += vICMSST;
          tot.vICMSDeson += vICMSDeson;
          tot.vFrete += prod.vFrete;
          tot.vSeg += prod.vSeg;
          tot.vDesc += prod.vDesc;
          tot.vOutro += prod.vOutro;
          tot.vICMSMonoRet += vICMSMonoRet;
          tot.qBCMonoRet += qBCMonoRet;
          tot.vFCP += vFCP;
          tot.vFCPST += vFCPST;
          tot.vNF = Currency();
          // Retentions of a customer that deducts them.
          if (cli_bl_descontar_irrf_nfe_saida) {
            vIRRF += produto.ptc_vl_pr_bc_ir / 100 * item.vei_vl_item * produto.ptc_vl_pr_ir / 100;
            vRetCSLL += produto.ptc_vl_pr_bc_csll / 100 * item.vei_vl_item * produto.ptc_vl_pr_csll / 100;
          }
        });
      } catch (const std::exception& e) {
        log.Log(Formatar("[ERRO] Imposto/Totalizadores item seq=%d: %s - %s", item.vei_cd_sequencia,
                         NomeClasseErro(e).c_str(), e.what()));
        throw;
      }
      d.det.push_back(std::move(det));
      log.Log(Formatar("ITEM seq=%d: %d ms", item.vei_cd_sequencia, RegistroEtapas::Milissegundos(inicioItem)));
    }
    // A document without the reform's groups stays as the older layout writes it, so that a
    // station whose schema folder holds only the older package still issues it.
    if (!d.total.IBSCBSTot)
      for (TDetNfce& det : d.det) det.vItem.reset();
  } catch (const std::exception& e) {
    log.Log("[FATAL] ProdutosDoNFCe: " + NomeClasseErro(e) + " - " + e.what());
    log.Log(Formatar("ProdutosDoNFCe TOTAL (FATAL): %d ms", RegistroEtapas::Milissegundos(inicioTotal)));
    throw;
  }
  log.Log(Formatar("ProdutosDoNFCe TOTAL: %d ms", RegistroEtapas::Milissegundos(inicioTotal)));
  log.Log("ProdutosDoNFCe FIM");
}

Currency TNFCeBusiness::CalcularICMSDesonerado(Currency ValorItem, Currency Aliquota) {
  const Currency q = R4(Porcento(Aliquota));
  return R2(ValorExato(q) * ValorExato(ValorItem) / (ValorExato::DeInteiro(1) - ValorExato(q)));
}

void TNFCeBusiness::TotalizadoresDoNFCe() {
  TTotalNfce& total = FAcbrNFCE->Documento.total;
  TIcmsTot& t = total.ICMSTot;
  t.qBCMonoRet = R2(t.qBCMonoRet);
  const Currency vServ = total.ISSQNtot ? total.ISSQNtot->vServ : Currency();
  // The layout's sum; relieved ICMS is not deducted, since no item is marked as deducting it.
  t.vNF = t.vProd - t.vDesc + t.vST + t.vFCPST + t.vFrete + t.vSeg + t.vOutro + t.vII + t.vIPI + t.vIPIDevol + vServ;
  total.retTrib.reset();
  // What the buyer pays with the taxes charged on top of it; the prices include IBS and CBS, so
  // nothing is added to vNF (vProd alone would leave out discounts and surcharges).
  if (total.IBSCBSTot) total.vNFTot = t.vNF;
  else total.vNFTot.reset();
  if (cli_bl_descontar_irrf_nfe_saida) {
    TRetTrib r;
    r.vRetCSLL = C(vRetCSLL);
    r.vBCIRRF = C(valorTotalVenda);
    r.vIRRF = C(vIRRF);
    total.retTrib = r;
  }
  FAcbrNFCE->Documento.modFrete = 9;
}

void TNFCeBusiness::ObservacoesDoNFCe() {
  const TTotalNfce& total = FAcbrNFCE->Documento.total;
  TVendaDao vendas(*Conexao);
  std::string& texto = vVenda.ven_tx_inf_complementar;
  const Currency fcp = total.ICMSTot.vFCP + total.ICMSTot.vFCPST;
  if (FConfigPistaNfce.DestacaInfoFCP && fcp > Currency() && texto.find("Total de FCP: R$") == std::string::npos) {
    texto = "Total de FCP: R$" + Fixo(fcp, 2) + ";" + texto;
    vendas.AlterarDados(vVenda, "ven_tx_inf_complementar", *Conexao);
  }
  if (vVenda.ven_vl_couvert > 0 && vVenda.ven_vl_acrescimo > 0 && texto.find("Couvert Artístico") == std::string::npos) {
    texto = "Cobrado R$ " + Fixo(C(vVenda.ven_vl_couvert), 2) + " referente a Couvert Artístico " + ";" + texto;
    vendas.AlterarDados(vVenda, "ven_tx_inf_complementar", *Conexao);
  }
  FAcbrNFCE->Documento.infCpl = texto;
  FAcbrNFCE->Documento.infAdFisco.clear();
}

void TNFCeBusiness::PagamentosDoNFCe() {
  TDocumentosFiscaisBusiness::MontarPagamentosNFCeNFe(*FAcbrNFCE, *Conexao, FNfce.nfc_cd_pedido, ReferenciaPDV, *FEmpresa,
                                                      FConfigPistaNfce.nfceDetalharPagammentoCartaoTransferencia,
                                                      FConfigPistaNfce.nfceEnviaPagamentoIntegrado);
}

// ---- The row -----------------------------------------------------------------------------------

std::string TNFCeBusiness::getUrlConsulta() const { return FAcbrNFCE->UrlConsulta(); }

void TNFCeBusiness::Atualizar(bool pbUpdate) {
  FNfce.nfc_tx_url_consulta = getUrlConsulta();
  FNfce.nfc_tx_url_qrcode = TDocumentosFiscaisBusiness::getUrlQrCode(*FAcbrNFCE, FConfigPistaNfce);
  if (pbUpdate) TNfceDao(*Conexao).alterar(FNfce);
}

void TNFCeBusiness::GravarCopiaDebug() const {
  const std::string& pedido = FNfce.nfc_cd_pedido;
  // The sale code names the file: anything but letters and digits would leave the folder.
  const bool nomeSeguro = !pedido.empty() && std::all_of(pedido.begin(), pedido.end(), [](unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  });
  if (!nomeSeguro) {
    GravarLog("NFCE - cópia de depuração não gravada: código de venda impróprio para nome de arquivo");
    return;
  }
  const std::filesystem::path pastaXml = plataforma::MapearCaminho("C:\\Mirtelo\\NFCe\\XML\\");
  const std::string nome = "nfce_pedido_" + pedido + ".xml";
  const auto naoGravada = [&](const std::string& motivo) {
    GravarLog("NFCE - cópia de depuração não gravada: " + motivo);
  };
  // The service's user writes the message folder: reached level by level, never through a link.
  const plataforma::AberturaSemLigacao pasta = plataforma::AbrirPastaSemLigacoes(pastaXml, 0700);
  if (!pasta.Aberta()) return naoGravada(pasta.motivo);
  // Each run replaces the sale's last copy; what stands under the name goes first (the name
  // itself, never what a link there names), and the new file is made exclusively.
  ::unlinkat(pasta.fd.get(), nome.c_str(), 0);
  // It holds the buyer's document and name: readable by the service's user only.
  plataforma::AberturaSemLigacao copia =
      plataforma::AbrirArquivoNaPasta(pasta.fd.get(), pasta.lugar, nome, O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (!copia.Aberta()) return naoGravada(copia.motivo);
  const std::string& xml = FAcbrNFCE->Xml();
  if (plataforma::EscreverTudo(copia.fd.get(), xml) != xml.size())
    naoGravada(copia.lugar.string() + ": " + std::strerror(errno));
}

}  // namespace vorzo::fiscal
