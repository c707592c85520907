// The sale operations of the terminals: a sale package becomes a committed sale. Each operation
// reads what it needs before its transaction (nothing is written when a check fails), then in one
// transaction claims the fuelings for this POS, stages the sale, has the sale generator make the
// sale and stores the buyer's address. After the commit the sale stays, and is answered as made,
// whatever happens to its NFC-e or its printing: failures there are only logged.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "forecourt/Abastecimento.hpp"
#include "forecourt/AbastecimentoDao.hpp"
#include "forecourt/Preset.hpp"
#include "framework/Banco.hpp"
#include "framework/DataHora.hpp"
#include "records/Documentos.hpp"
#include "framework/Entidade.hpp"
#include "framework/Erro.hpp"
#include "framework/JsonLeitor.hpp"
#include "framework/Log.hpp"
#include "framework/Numeros.hpp"
#include "framework/Relogio.hpp"
#include "framework/Texto.hpp"
#include "framework/Trecho.hpp"
#include "framework/UtilsDB.hpp"
#include "framework/UtilsJson.hpp"
#include "framework/ValorExato.hpp"
#include "records/Caixa.hpp"
#include "records/Cliente.hpp"
#include "records/ContextoPdv.hpp"
#include "records/Funcionario.hpp"
#include "records/IniPista.hpp"
#include "records/Pdv.hpp"
#include "records/Produto.hpp"
#include "sales/Venda.hpp"
#include "sales/VendaBusiness.hpp"
#include "sales/VendaMobile.hpp"
#include "sales/emissao/NFCeBusiness.hpp"
#include "server/VorzoBusiness.hpp"

namespace vorzo {

namespace {

constexpr const char* kIdNaoInformado = "Id do abstecimento não informado.";
constexpr const char* kAbastecimentoNaoEncontrado = "Abastecimento não encontrado.";
constexpr const char* kFuncionarioNaoEncontrado = "Funcionario não encontrado.";
constexpr const char* kPacoteInvalido = "Pacote de venda inválido.";

// ---- Reading the package ----

// The package parsed once for the whole call; its members read as UtilsJson::getValueTag reads
// them from the text.
class Pacote {
 public:
  explicit Pacote(std::string_view texto) : texto_(texto), lido_(JsonLeitor::parse(texto)) {}
  const std::optional<JsonNo>& Lido() const { return lido_; }
  // The tree; an empty object when it is not valid JSON (every member then reads as absent, as the
  // flat reader gives it).
  const JsonNo& Raiz() const { return lido_ ? *lido_ : vazio_; }
  std::string Tag(std::string_view nome) const { return UtilsJson::getValueTag(lido_, texto_, nome); }
  std::string Obj() const { return UtilsJson::montaOBJ(lido_); }

 private:
  std::string_view texto_;
  std::optional<JsonNo> lido_;
  JsonNo vazio_ = JsonNo::Objeto();
};

// An integer member: 0 when it does not convert (or does not fit a key).
int32_t Inteiro(std::string_view texto) { return InteiroDoPacote(texto).value_or(0); }

// A decimal member as an amount: absent 0; a JSON number by its value; a JSON string with the
// station's decimal comma and nothing else ("6,29"; "6.29" and "1.234,5" do not convert: the
// entity loader's rule that drops every point would read them 100 or 1000 times too large).
// Nothing when it does not convert.
std::optional<Currency> Decimal(const JsonNo* valor) {
  if (valor == nullptr) return Currency();
  try {
    if (valor->isNumero()) return detalhe::CurrencyDoJson(*valor);
    if (valor->isTexto()) return Currency::DeTexto(valor->texto());
  } catch (const Erro&) {
    // A value beyond the amounts' range converts to nothing either.
  }
  return std::nullopt;
}

// The stored value of an amount.
ValorExato X(double valor) { return ValorExato(C(valor)); }

// What the sale's fiscal document can carry (NFC-e and CF-e alike): money fields of 13 integer
// digits and 2 decimals (an item's value, a payment, the total), quantities and unit prices of 11
// integer digits, here with the three decimals the staged item keeps. A committed sale whose
// document cannot be built leaves its number without one, so such a package is refused before the
// commit.
const Currency kMaximoDinheiro = Currency::DeDezMilesimos(99999999999999900);
const Currency kMaximoUnitario = Currency::DeDezMilesimos(999999999999990);
// An amount in the cents the sale stores it in (its money columns round halves away from zero).
Currency Centavos(Currency valor) { return ArredondarMeioAcimaExato(ValorExato(valor), 2); }
// A quantity or unit price as the staged item's columns keep it (three decimals, halves away from
// zero). Rounded once, here, before anything is computed from it: the item's value, its stock move
// and its document then all take the same number, and the document's quantity times its unit
// price is its value within a cent.
Currency ComoGuardado(Currency valor) { return ArredondarMeioAcimaExato(ValorExato(valor), 3); }

// A package holding a number no double holds is no JSON to read the rest from; it is refused
// naming the member as the terminal wrote it, not as a package that cannot be read at all.
void RecusarNumeroForaDoAlcance(std::string_view pacote) {
  if (const auto estouro = JsonLeitor::NumeroForaDoAlcance(pacote)) {
    throw Erro("Número fora do alcance no membro " + TrechoEcoado(estouro->membro) + ": " +
               TrechoEcoado(estouro->lexema) + ".");
  }
}

std::string TextoCaminho(const JsonNo& raiz, std::string_view caminho, std::string_view padrao = {}) {
  const JsonNo* valor = UtilsJson::getValuePath(raiz, caminho);
  return valor != nullptr ? valor->valorTexto() : std::string(padrao);
}

// An array the package must carry; its elements must be objects. Its absence is told in the
// operator's words, naming it.
const JsonNo& Lista(const JsonNo& raiz, std::string_view nome) {
  const JsonNo* encontrada = UtilsJson::getValuePath(raiz, nome);
  if (encontrada == nullptr) throw Erro("O pacote de venda não traz a lista " + std::string(nome) + ".");
  const JsonNo& lista = *encontrada;
  if (!lista.isLista()) throw Erro(kPacoteInvalido);
  for (const JsonNo& item : lista.itens()) {
    if (!item.isObjeto()) throw Erro(kPacoteInvalido);
  }
  return lista;
}

// ---- This point of sale ----

// The POS that Pdv.ini names. Read first; whether it exists is checked only after the
// operation's own checks, so a package that fails one of them gets that check's message.
struct PontoDeVenda {
  std::string codigo;  // as padded for the lookup
  TPdv pdv;
  int32_t marca = 0;   // the claim mark: the POS's reference as an integer
  int32_t caixa = 0;   // the open cash shift
  // What the call reads about its POS, read once for the whole call (the sale generator, the
  // NFC-e issuer and the promissory note take it from here).
  std::unique_ptr<TContextoPdv> contexto;

  static PontoDeVenda Ler(TConexao& conexao) {
    PontoDeVenda p;
    p.codigo = ZerosEsquerda(IniPistaGlobal.LeIniPdvString(kSecaoConfiguracaoPdv, "PDV", ""), 3);
    p.pdv = TPdvDao(conexao).ReadReferencia(p.codigo);
    p.contexto = std::make_unique<TContextoPdv>(conexao, p.pdv);
    return p;
  }

  // The POS exists, has an integer reference and an open cash shift (the staged sale names both
  // as required keys).
  void Exigir() {
    if (pdv.pdv_cd_pdv == 0) throw Erro("PDV não encontrado: " + codigo);
    const auto referencia = LerInteiro(Trim(pdv.pdv_ds_referencia), std::numeric_limits<int32_t>::min(),
                                       std::numeric_limits<int32_t>::max());
    if (!referencia) throw Erro("Referência do PDV inválida: " + pdv.pdv_ds_referencia);
    marca = static_cast<int32_t>(*referencia);
    caixa = contexto->CaixaAberto().cai_cd_caixa_referencia;
    if (caixa == 0) throw Erro("Não existe caixa aberto para o pdv: " + pdv.pdv_ds_referencia);
  }
};

// ---- Records read before the transaction ----

// The final consumer and its cash term.
struct Consumidor {
  TCliente cliente;
  std::string prazo;
};

Consumidor LerConsumidor(TConexao& conexao) {
  Consumidor c;
  TClienteDao clientes(conexao);
  c.cliente = clientes.RetornaClienteObj(CodigoConsumidorFinal());
  c.prazo = Trim(clientes.RetornaCodigoPrazoCliente(c.cliente.cli_codigo, "DINHEIRO"));
  if (c.prazo.empty()) throw Erro("Não existe prazo do tipo dinheiro para esse cliente.");
  return c;
}

TProduto ProdutoDoAbastecimento(PontoDeVenda& pdv, const TAbastecimento& abastecimento) {
  TProduto produto = Trim(abastecimento.pro_ds_referencia).empty()
                         ? TProduto()
                         : pdv.contexto->Produtos().PorCodigo(abastecimento.pro_ds_referencia);
  if (produto.pro_cd_produto == 0) throw Erro("Produto do abastecimento não encontrado.");
  return produto;
}

// ---- Rows written inside the transaction ----

// The staged sale from the whole package, then the values the operation sets itself; inserted
// as "A".
TVendaMobile IncluirVendaMobile(TConexao& conexao, const Pacote& pacote, const PontoDeVenda& pdv,
                                const TCliente& cliente, int32_t funcionario, const std::string& prazo,
                                const std::function<void(TVendaMobile&)>& proprios) {
  TVendaMobile v;
  v.loadJSONString(pacote.Obj());
  const double agora = AgoraDias();
  v.vmo_ds_cliente_referencia = cliente.cli_codigo;
  v.vmo_cd_funcionario = funcionario;
  v.vmo_cd_pdv = pdv.pdv.pdv_cd_pdv;
  v.vmo_ds_prazo = prazo;
  v.vmo_cd_caixa = pdv.caixa;
  v.vmo_dt_venda.dias = std::floor(agora);
  v.vmo_ts_evento.dias = agora;
  v.vmo_fl_situacao = "A";
  v.vmo_bl_venda_gerada = true;
  if (proprios) proprios(v);
  TVendaMobileDao(conexao).incluir(v);
  return v;
}

// The claim: only one POS (and one request) obtains an unsold, free fueling. One statement
// claims it, writes the columns named in `campos` from `pedido`, seals the row and reads it back
// as it stands inside the transaction, which now holds it: what the sale takes is the row as
// stored, not the copy read before the transaction. The refusal reads the fueling again in a
// statement of its own, which sees the claim that the refused statement waited for.
TAbastecimento Reservar(TConexao& conexao, int32_t id, int32_t marca, TAbastecimento pedido = {},
                        std::string_view campos = {}) {
  TAbastecimentoDao abastecimentos(conexao);
  pedido.abt_cd_abastecimento = id;
  if (!abastecimentos.ReservarAbastecimento(pedido, marca, campos)) {
    const TAbastecimento atual = abastecimentos.Read(id);
    throw Erro("Esse abastecimento foi utilizado pelo pdv:" + Trim(atual.abt_fl_tipo));
  }
  return pedido;
}

TVendaMobileItem ItemDoAbastecimento(const TVendaMobile& v, const TAbastecimento& abastecimento,
                                     const TProduto& produto) {
  TVendaMobileItem item;
  item.vmi_cd_venda_mobile = v.vmo_cd_venda_mobile;
  item.vmi_cd_abastecimento = abastecimento.abt_cd_abastecimento;
  item.vmi_cd_produto = produto.pro_cd_produto;
  item.vmi_vl_quantidade = abastecimento.abt_vl_volume_abastecido;
  item.vmi_vl_unitario = abastecimento.abt_vl_preco_unitario;
  item.vmi_vl_item = abastecimento.abt_vl_abastecimento;
  return item;
}

// A payment with the values every operation gives it; the brand text fills the seven texts.
TVendaMobileTransacao Pagamento(const TVendaMobile& v, const std::string& bandeira) {
  TVendaMobileTransacao t;
  t.vmc_cd_venda_mobile = v.vmo_cd_venda_mobile;
  t.vmo_ds_cliente_referencia = v.vmo_ds_cliente_referencia;
  t.vmo_ds_prazo = v.vmo_ds_prazo;
  t.vmc_cd_parcela = 1;
  t.vmc_fl_status = "S";
  t.vmc_fl_status_operadora = "S";
  t.vmc_cd_bandeira = 1;
  t.vmc_bl_impresso = true;
  t.vmc_bl_pago_lio = false;
  t.vmc_ts_transacao.dias = AgoraDias();
  t.vmc_bl_gerada_api = true;
  t.vmc_tx_cupom_cliente = t.vmc_tx_cupom_reduzido = t.vmc_tx_cupom_estabelecimento = bandeira;
  t.vmc_tx_retorno_operadora = t.vmc_tx_menssagem = t.vmc_tx_cartao = t.vmc_tx_bandeira = bandeira;
  t.vmc_vl_transacao = v.vmo_vl_venda;
  return t;
}

// The buyer of the sale address: the package's document and name, else the customer's.
struct Comprador {
  std::string documento;
  std::string nome;
};

Comprador LerComprador(const JsonNo& raiz, const TCliente& cliente, bool mascarar) {
  Comprador c;
  const JsonNo* documento = UtilsJson::getValuePath(raiz, "CLIENTE.CNPJ_CPF");
  c.documento = documento == nullptr ? cliente.cli_ds_cnpj
                                     // A document sent with its mask is masked once, not twice.
                                     : (mascarar ? FormatarCpfCnpj(RemoverMascara(documento->valorTexto()))
                                                 : documento->valorTexto());
  c.nome = TextoCaminho(raiz, "CLIENTE.NOME", cliente.cli_ds_fantasia);
  return c;
}

// Hands the staged sale to the generator ("C"), stores its outcome and the sale's address, and
// answers the sale as the generator wrote it. A POS that issues neither NFC-e nor SAT makes no
// sale: the whole call rolls back rather than leave a claimed fueling that nothing sold.
TVenda GerarEEnderecar(TConexao& conexao, PontoDeVenda& pdv, TVendaMobile& v, const TCliente& cliente,
                       const Comprador& comprador) {
  TVendaMobileDao vendasMobile(conexao);
  v.vmo_fl_situacao = "C";
  vendasMobile.alterar(v);
  TVendaBusiness gerador(*pdv.contexto);
  std::optional<TVenda> venda = gerador.gerarVendaPorVendaMobile(v);
  v.vmo_bl_venda_gerada = venda.has_value();
  if (!v.vmo_bl_venda_gerada) throw Erro("Nfce/Sat não configurado");
  vendasMobile.alterar(v);

  TVendaEndereco endereco;
  endereco.pee_ds_pedido = std::to_string(v.vmo_cd_venda_referencia);
  endereco.pee_ds_cnpj_cpf = comprador.documento;
  endereco.pee_ds_cliente_nome = comprador.nome;
  endereco.pee_ds_cidade = cliente.cli_ds_cidade;
  endereco.pee_cd_cidade = cliente.cod_cidade;
  endereco.pee_ds_complemento = cliente.cli_ds_complemento;
  endereco.pee_ds_numero = cliente.numero_endereco;
  endereco.pee_ds_cep = cliente.cli_ds_cep;
  endereco.pee_ds_uf = cliente.cli_ds_uf;
  endereco.pee_ds_endereco = cliente.cli_ds_logradouro;
  endereco.pee_ds_bairro = cliente.cli_ds_bairro;
  TVendaEnderecoDao(conexao).incluir(endereco);
  return std::move(*venda);
}

// ---- After the commit ----

// How many times the document step gets a new connection after losing one: a database that
// restarts once costs one; more than that is a database that keeps failing.
constexpr int kNovasConexoesDocumento = 3;

// A new connection for the rest of the call once the database was lost: the factory's attempts,
// waiting for a restarting server, but not past the sale's time for its document.
std::unique_ptr<TConexao> ConexaoNova(Instante limite) { return UtilsDB::getConexao("getConexao1", limite); }

// The committed sale's NFC-e: built, sent and, when asked, printed. Any failure, creating the
// issuer included, is logged and skipped: the sale is made, and answered as made. A failure that
// lost the connection (the database restarted after the commit) gets the step again on a new one,
// the database waited for as the start waits for it, so that the number taken by the sale gets
// its document; what is left after that is the row "N" the station's POS program sends later.
// The new connection, when one was made, is answered for the rest of the call's steps.
std::unique_ptr<TConexao> EmitirNfce(TConexao& conexao, PontoDeVenda& pdv, const TVenda& venda, bool imprimir,
                                     Instante limite) {
  auto emitir = [&](TConexao& c, TContextoPdv& contexto) {
    try {
      const std::unique_ptr<fiscal::TNFCeBusiness> emissor = fiscal::TNFCeBusiness::Create(contexto, venda);
      emissor->Gerar(false);
      emissor->Enviar(false);
      if (imprimir) fiscal::TNFCeBusiness::Imprimir(c, pdv.pdv.pdv_cd_pdv, venda.ven_ds_referencia);
      return true;
    } catch (const ErroFatal&) {
      throw;
    } catch (const std::exception& e) {
      GravarLog(NomeClasseErro(e) + " Erro Gerar NFce: " + e.what());
      return c.Aberta();
    }
  };
  if (emitir(conexao, *pdv.contexto)) return nullptr;
  std::unique_ptr<TConexao> nova;
  for (int vez = 0; vez < kNovasConexoesDocumento; ++vez) {
    std::unique_ptr<TConexao> outra;
    try {
      outra = ConexaoNova(limite);
    } catch (const ErroFatal&) {
      throw;
    } catch (const std::exception& e) {
      GravarLog(NomeClasseErro(e) + " Erro Gerar NFce: " + e.what());
      break;
    }
    GravarLog("NFCE - conexão perdida depois do commit da venda " + venda.ven_ds_referencia +
              ": o documento é feito de novo numa conexão nova");
    // The context of the connection before goes first: it reads from that connection.
    pdv.contexto = std::make_unique<TContextoPdv>(*outra, pdv.pdv);
    nova = std::move(outra);
    if (emitir(*nova, *pdv.contexto)) break;
  }
  return nova;
}

// The committed sale's NFC-e (model 65) and promissory note, from the sale as the generator wrote
// it (nothing in the call changes it after that). A failure in either is logged and skipped: the
// sale is made.
void AposCommit(TConexao& conexao, PontoDeVenda& pdv, const TVenda& venda, bool imprimirNfce, bool promissoria,
                Instante limite) {
  std::unique_ptr<TConexao> nova;
  if (venda.ven_ds_modelo == "65") nova = EmitirNfce(conexao, pdv, venda, imprimirNfce, limite);
  if (promissoria) {
    try {
      TVendaBusiness negocio(*pdv.contexto);
      negocio.ImprimeNotaPromissoria(venda, false);
    } catch (const ErroFatal&) {
      throw;
    } catch (const std::exception& e) {
      GravarLog(NomeClasseErro(e) + " Erro Ao imprimir Promissoria: " + e.what());
    }
  }
  // The context no longer outlives the connection it reads from.
  if (nova) pdv.contexto.reset();
}

// The commit was sent and the connection lost before its answer came: the transaction may stand
// or not, and only the database can tell. On a new connection the session of the call is ended
// first, if the server still has it (a cut link the server has not noticed): its commit, if it
// arrived, completes, and a transaction still waiting for it rolls back instead of holding the
// claimed fuelings; then the sale is looked up by its UUID. Found, it stands whole (one
// transaction) and the call goes on with that connection; not found, the commit's failure is the
// answer. A commit that failed with the connection still there rolled back, as before.
std::unique_ptr<TConexao> Commitar(TConexao& conexao, TTransacao& transacao, const TVenda& venda, Instante limite) {
  const int processo = conexao.ProcessoServidor();
  try {
    transacao.Commit();
    return nullptr;
  } catch (const ErroBanco& falha) {
    if (conexao.Aberta()) throw;
    const std::string& referencia = venda.ven_ds_referencia;
    GravarLog("Conexão perdida no commit da venda " + referencia + " (" + falha.what() +
              "): a venda é conferida numa conexão nova");
    std::unique_ptr<TConexao> nova;
    bool gravada = false;
    try {
      nova = ConexaoNova(limite);
      try {
        // Waits up to 10 s for the session to end; only a session of this user on this database, as
        // the call's was.
        nova->ExecutarComParametros("SELECT pg_terminate_backend(pid, 10000) FROM pg_stat_activity WHERE pid = $1 "
                                    "AND usename = current_user AND datname = current_database()",
                                    {std::to_string(processo)});
      } catch (const ErroBanco& e) {
        // Not allowed to, or a server without the wait: the lookup still tells what is stored.
        GravarLog("Sessão " + std::to_string(processo) + " da venda " + referencia + " não encerrada: " + e.what());
      }
      gravada = nova->ExecutarComParametros("SELECT 1 FROM pedido WHERE ven_ds_uuid = $1 AND codi = $2",
                                            {venda.ven_ds_uuid, referencia})
                    .Linhas() > 0;
    } catch (const ErroFatal&) {
      throw;
    } catch (const std::exception& e) {
      GravarLog("Venda " + referencia + " não conferida: " + NomeClasseErro(e) + " " + e.what());
      throw Erro("A conexão com o banco de dados caiu no commit e não foi possível conferir se a venda " + referencia +
                 " foi gravada: " + falha.what());
    }
    if (!gravada) {
      GravarLog("Venda " + referencia + " não foi gravada: o commit não chegou ao banco de dados");
      throw;
    }
    GravarLog("Venda " + referencia + " gravada: o commit chegou ao banco de dados antes da queda da conexão");
    return nova;
  }
}

// Commits the call's transaction and runs the steps after it, on a new connection when the
// commit's answer was lost and the sale stands. The sale's time for its document (the NFC-e's send
// deadline) runs from here.
const TVenda& Concluir(TConexao& conexao, TTransacao& transacao, PontoDeVenda& pdv, const TVenda& venda,
                       bool imprimirNfce, bool promissoria) {
  const Instante limite = Agora() + std::chrono::seconds(fiscal::PrazoEnvioNfceSegundos());
  std::unique_ptr<TConexao> nova = Commitar(conexao, transacao, venda, limite);
  if (nova) pdv.contexto = std::make_unique<TContextoPdv>(*nova, pdv.pdv);
  AposCommit(nova ? *nova : conexao, pdv, venda, imprimirNfce, promissoria, limite);
  if (nova) pdv.contexto.reset();
  return venda;
}

std::string RespostaComVenda(const TVenda& venda) {
  nlohmann::ordered_json obj = nlohmann::ordered_json::object();
  obj["id_venda"] = venda.ven_ds_referencia;
  return UtilsJson::retObj(TextoJson(obj));
}

// Every failure of the system's hierarchy becomes the failure answer, with the transaction (when
// one is open) rolled back; only a fatal one goes on to the dispatcher, which restarts.
template <class F>
std::string Atender(TConexao& conexao, std::string_view operacao, F&& corpo) {
  auto desfazer = [&conexao] {
    try {
      if (conexao.EmTransacao()) conexao.Rollback();
    } catch (const std::exception&) {
      // The connection is gone, and its transaction with it.
    }
  };
  try {
    return corpo();
  } catch (const ErroFatal&) {
    desfazer();
    throw;
  } catch (const Erro& e) {
    desfazer();
    GravarLog(std::string(operacao) + " - " + e.what());
    return UtilsJson::retMen(MensagemDaFalha(e));
  }
}

}  // namespace

std::string TVorzoBusiness::GerarVenda(std::string_view pacote) {
  TConexao& conexao = Conexao();
  return Atender(conexao, "GerarVenda", [&]() -> std::string {
    PontoDeVenda pdv = PontoDeVenda::Ler(conexao);
    const Pacote pacoteLido(pacote);
    if (!pacoteLido.Lido()) RecusarNumeroForaDoAlcance(pacote);
    const JsonNo& raiz = pacoteLido.Raiz();

    const int32_t idAbastecimento = Inteiro(pacoteLido.Tag("ABT_CD_ABASTECIMENTO"));
    if (idAbastecimento == 0) throw Erro(kIdNaoInformado);
    const TAbastecimento lido = TAbastecimentoDao(conexao).Read(idAbastecimento);
    if (lido.abt_cd_abastecimento == 0) throw Erro(kAbastecimentoNaoEncontrado);

    const std::string documento = pacoteLido.Tag("CNPJ");
    TClienteDao clientes(conexao);
    const TCliente cliente = documento.empty() ? clientes.RetornaClienteObj(CodigoConsumidorFinal())
                                               : clientes.RetornaObjClienteCgcCpf(documento);
    if (cliente.cli_cd_cliente == 0) throw Erro("CNPJ não encontrado.");

    const std::string tipoVenda = pacoteLido.Tag("TP_VENDA");
    if (tipoVenda.empty()) throw Erro("Tipo Prazo não informado.");
    if (tipoVenda != "N" && tipoVenda != "P" && tipoVenda != "C") {
      throw Erro("Tipo Prazo não é aceito. Favor informar N,C ou P.");
    }
    const bool cartao = tipoVenda == "C";
    const char* tipoPrazo = tipoVenda == "N" ? "NOTAS" : tipoVenda == "P" ? "PRE" : "CARTÃO";
    const std::string prazo = Trim(clientes.RetornaCodigoPrazoCliente(cliente.cli_codigo, tipoPrazo));
    if (prazo.empty()) {
      throw Erro(tipoVenda == "N"   ? "Não existe prazo do tipo notas para esse cliente."
                 : tipoVenda == "P" ? "Não existe prazo do tipo pre pago para esse cliente."
                                    : "Não existe prazo do tipo CARTAO para esse cliente.");
    }

    // The attendant: by the fueling's employee code; a fueling released by an identified preset
    // carries the preset in its second card instead, and the preset names the attendant's tag.
    TFuncionarioDao funcionarios(conexao);
    TFuncionario funcionario;
    std::optional<std::string> tagDoPreset;
    if (!Trim(lido.abt_cd_funcionario).empty() || Trim(lido.abt_ds_cartao_2).empty()) {
      funcionario = pdv.contexto->FuncionarioPorReferencia(lido.abt_cd_funcionario);
    } else {
      const std::optional<TPresetIdentificado> preset =
          TPresetIdentificadoDao(conexao).ConsultaPorIdPreset(lido.abt_ds_cartao_2);
      if (!preset) throw Erro(kFuncionarioNaoEncontrado);
      tagDoPreset = preset->pri_ds_string_funcionario;
      funcionario = funcionarios.ReadIdentifid(*tagDoPreset);
    }
    if (Trim(funcionario.fun_ds_funcionario).empty()) throw Erro(kFuncionarioNaoEncontrado);
    pdv.contexto->DefinirFuncionario(funcionario);
    // The card's own members are the package's fault, told before anything of the POS.
    const std::string bandeira = cartao ? pacoteLido.Tag("BANDEIRA") : std::string();
    const std::string autorizacao = cartao ? pacoteLido.Tag("AUTORIZACAO") : std::string();
    if (cartao && bandeira.empty()) throw Erro("Bandeira não informada para venda do tipo Cartão");
    if (cartao && autorizacao.empty()) throw Erro("Autorizacao não informada para venda do tipo Cartão");

    pdv.Exigir();
    const TProduto produto = ProdutoDoAbastecimento(pdv, lido);

    const std::string placa = pacoteLido.Tag("PLACA");
    const int32_t km = Inteiro(pacoteLido.Tag("KM"));
    // A price that does not convert counts as none: the recorded price stands. One that is given
    // is taken as the item keeps it, and must be one the document can carry.
    Currency preco = Decimal(raiz.isObjeto() ? raiz.membro("PRECO") : nullptr).value_or(Currency());
    if (preco > Currency()) {
      preco = ComoGuardado(preco);
      if (Centavos(preco) == Currency()) throw Erro("Preço combinado zerado (PRECO).");
      if (preco > kMaximoUnitario) throw Erro("Preço combinado acima do máximo do documento fiscal (PRECO).");
    }
    const bool destacaDesconto = pacoteLido.Tag("DESTACA_DESCONTO") == "S";
    const Comprador comprador = LerComprador(raiz, cliente, false);

    TTransacao transacao(conexao);
    TVendaMobile v = IncluirVendaMobile(conexao, pacoteLido, pdv, cliente, funcionario.fun_cd_funcionario, prazo,
                                        [&](TVendaMobile& venda) {
                                          venda.vmo_cd_km = km;
                                          venda.vmo_ds_placa = placa;
                                        });

    // A fueling of an identified preset takes the preset's attendant with the claim.
    TAbastecimento doPreset;
    if (tagDoPreset) {
      doPreset.abt_ds_cartao_1 = *tagDoPreset;
      doPreset.abt_cd_funcionario = funcionario.fun_ds_referencia;
    }
    const TAbastecimento abastecimento = Reservar(conexao, idAbastecimento, pdv.marca, doPreset,
                                                  tagDoPreset ? "abt_ds_cartao_1, abt_cd_funcionario" : "");

    TVendaMobileItem item = ItemDoAbastecimento(v, abastecimento, produto);
    if (preco > Currency() && preco != C(item.vmi_vl_unitario)) {
      const ValorExato combinado = ValorExato(preco) * X(item.vmi_vl_quantidade);
      // Less than half a cent for the litres sold: a sale of nothing, with no document.
      if (ArredondarMeioAcimaExato(combinado, 2) == Currency())
        throw Erro("Valor do item zerado pelo preço combinado (PRECO).");
      // Only an agreed price below the pump's becomes a discount; a higher one is the price.
      if (destacaDesconto && preco < C(item.vmi_vl_unitario)) {
        const ValorExato diferenca = X(item.vmi_vl_item) - combinado;
        const Currency desconto = ArredondarMeioAcimaExato(diferenca.Sinal() < 0 ? -diferenca : diferenca, 2);
        item.vmi_vl_desconto = desconto.ParaDouble();
        v.vmo_vl_venda = (C(item.vmi_vl_item) - desconto).ParaDouble();
      } else {
        item.vmi_vl_unitario = preco.ParaDouble();
        item.vmi_vl_item = ArredondarMeioAcimaExato(combinado, 2).ParaDouble();
        v.vmo_vl_venda = item.vmi_vl_item;
      }
    } else if (!(v.vmo_vl_venda > 0)) {
      // Without a total in the package the sale is the fueling's value, never 0.
      v.vmo_vl_venda = item.vmi_vl_item;
    }
    // The package's total (and the one payment that takes it) must fit the document too.
    if (C(item.vmi_vl_item) > kMaximoDinheiro || C(v.vmo_vl_venda) > kMaximoDinheiro) {
      throw Erro("Total da venda acima do máximo do documento fiscal.");
    }
    TVendaMobileItemDao(conexao).incluir(item);

    TVendaMobileTransacao pagamento;
    if (cartao) {
      const std::string tipoBandeira = pacoteLido.Tag("TIPO_BANDEIRA");
      pagamento = Pagamento(v, bandeira);
      pagamento.vmc_fl_tipo = tipoBandeira.empty() ? "C" : tipoBandeira;
      pagamento.vmc_cd_tipo_transacao = 1;
      pagamento.vmc_cd_nsu = pagamento.vmc_cd_nsu_autorizadora = autorizacao;
    } else {
      pagamento = Pagamento(v, "Vorzo");
      pagamento.vmc_fl_tipo = "C";
      pagamento.vmc_cd_tipo_transacao = 6;
    }
    TVendaMobileTransacaoDao(conexao).incluir(pagamento);

    const TVenda venda = GerarEEnderecar(conexao, pdv, v, cliente, comprador);
    Concluir(conexao, transacao, pdv, venda, false, false);
    return UtilsJson::retOk();
  });
}

std::string TVorzoBusiness::GerarVendaCompleta(std::string_view pacote) {
  TConexao& conexao = Conexao();
  return Atender(conexao, "GerarVendaCompleta", [&]() -> std::string {
    PontoDeVenda pdv = PontoDeVenda::Ler(conexao);
    const Pacote pacoteLido(pacote);
    if (!pacoteLido.Lido()) RecusarNumeroForaDoAlcance(pacote);
    if (!pacoteLido.Lido() || !pacoteLido.Lido()->isObjeto()) throw Erro(kPacoteInvalido);
    const JsonNo& raiz = pacoteLido.Raiz();

    const std::string cpf = UtilsJson::getValuePathObrigatorio(raiz, "CPF_FUNCIONARIO").valorTexto();
    const JsonNo* imprimirNo = UtilsJson::getValuePath(raiz, "IMPRIMIR");
    const bool imprimir = imprimirNo == nullptr || !imprimirNo->isBooleano() || imprimirNo->booleano();
    const TFuncionario funcionario = TFuncionarioDao(conexao).ReadPorCPF(cpf);
    if (funcionario.fun_cd_funcionario == 0) throw Erro("CPF do Funcionario não encontrado.");
    pdv.contexto->DefinirFuncionario(funcionario);
    // The lists are the package's own fault, told before anything of the station. A sale of
    // nothing would take a number (or a payment) that no document can ever carry.
    const JsonNo& listaAbastecimentos = Lista(raiz, "ABASTECIMENTOS");
    const JsonNo& listaProdutos = Lista(raiz, "PRODUTOS");
    const JsonNo& listaPagamentos = Lista(raiz, "PAGAMENTOS");
    if (listaAbastecimentos.itens().empty() && listaProdutos.itens().empty())
      throw Erro("Venda sem itens: o pacote não traz nenhum abastecimento nem produto.");
    const Consumidor consumidor = LerConsumidor(conexao);

    pdv.Exigir();
    const std::string placa = pacoteLido.Tag("PLACA");
    const int32_t km = Inteiro(pacoteLido.Tag("KM"));
    const Comprador comprador = LerComprador(raiz, consumidor.cliente, true);

    TTransacao transacao(conexao);
    TVendaMobile v = IncluirVendaMobile(conexao, pacoteLido, pdv, consumidor.cliente, funcionario.fun_cd_funcionario,
                                        consumidor.prazo, [&](TVendaMobile& venda) {
                                          venda.vmo_cd_km = km;
                                          venda.vmo_ds_placa = placa;
                                          venda.vmo_vl_venda = 0;
                                        });
    TVendaMobileItemDao itens(conexao);
    TAbastecimentoDao abastecimentos(conexao);
    // The exact sum of the item values as stored.
    Currency total;

    for (const JsonNo& elemento : listaAbastecimentos.itens()) {
      const std::string numero = TextoCaminho(elemento, "CODIGO", "0");
      const int32_t registro = Inteiro(numero);
      if (registro == 0) throw Erro(kIdNaoInformado);
      const TAbastecimento livre = abastecimentos.ConsultaAbastecimentoPorRegCBC(registro);
      // The code is the package's own text: quoted cut, it goes to the log and the answer.
      if (livre.abt_cd_abastecimento == 0) throw Erro("Abastecimento ID:" + TrechoEcoado(numero) + " não encontrado.");
      const TAbastecimento abastecimento = Reservar(conexao, livre.abt_cd_abastecimento, pdv.marca);
      TVendaMobileItem item = ItemDoAbastecimento(v, abastecimento, ProdutoDoAbastecimento(pdv, abastecimento));
      itens.incluir(item);
      total += C(item.vmi_vl_item);
    }

    {
      // The products of the package read together; each is then checked in its turn.
      std::vector<int32_t> chaves;
      for (const JsonNo& elemento : listaProdutos.itens()) {
        if (const JsonNo* codigo = UtilsJson::getValuePath(elemento, "CODIGO")) {
          if (const int32_t n = Inteiro(codigo->valorTexto()); n != 0) chaves.push_back(n);
        }
      }
      pdv.contexto->Produtos().LerChaves(chaves);
    }
    // The shop items go in together once every product has passed its checks.
    std::vector<TVendaMobileItem> itensProdutos;
    for (const JsonNo& elemento : listaProdutos.itens()) {
      const std::string chave = UtilsJson::getValuePathObrigatorio(elemento, "CODIGO").valorTexto();
      // An amount that does not convert refuses the sale: as 0 it would sell the product for
      // nothing.
      const std::optional<Currency> quantidadeLida =
          Decimal(&UtilsJson::getValuePathObrigatorio(elemento, "QUANTIDADE"));
      const std::optional<Currency> unitarioLido =
          Decimal(&UtilsJson::getValuePathObrigatorio(elemento, "VALOR_UNITARIO"));
      // Checked, valued, stocked and documented as the staged item keeps them.
      const std::optional<Currency> quantidade =
          quantidadeLida ? std::optional(ComoGuardado(*quantidadeLida)) : std::nullopt;
      const std::optional<Currency> unitario =
          unitarioLido ? std::optional(ComoGuardado(*unitarioLido)) : std::nullopt;
      const int32_t codigo = Inteiro(chave);
      const TProduto produto = codigo == 0 ? TProduto() : pdv.contexto->Produtos().PorChave(codigo);
      // The code is the package's own text: quoted cut, it goes to the log and the answer.
      const std::string id = TrechoEcoado(chave);
      if (produto.pro_cd_produto == 0) throw Erro("Produto ID:" + id + " não encontrado.");
      if (!quantidade || *quantidade <= Currency()) throw Erro("Quantidade inválida para o produto ID:" + id + ".");
      // A negative price would take the item's value off the sale, and the document it builds
      // has no such item.
      if (!unitarioLido || *unitarioLido < Currency()) {
        throw Erro("Valor unitário inválido para o produto ID:" + id + ".");
      }
      // The document carries no item without a price, nor one its fields cannot hold.
      if (Centavos(*unitario) == Currency()) throw Erro("Valor unitário zerado para o produto ID:" + id + ".");
      if (*unitario > kMaximoUnitario) {
        throw Erro("Valor unitário acima do máximo do documento fiscal para o produto ID:" + id + ".");
      }
      if (*quantidade > kMaximoUnitario) {
        throw Erro("Quantidade acima do máximo do documento fiscal para o produto ID:" + id + ".");
      }
      const ValorExato exato = ValorExato(*quantidade) * ValorExato(*unitario);
      if (exato > ValorExato(kMaximoDinheiro)) {
        throw Erro("Valor do item acima do máximo do documento fiscal para o produto ID:" + id + ".");
      }
      const Currency valor = R2(exato);
      if (valor == Currency()) throw Erro("Valor do item zerado para o produto ID:" + id + ".");
      TVendaMobileItem item;
      item.vmi_cd_venda_mobile = v.vmo_cd_venda_mobile;
      item.vmi_cd_produto = produto.pro_cd_produto;
      item.vmi_vl_quantidade = quantidade->ParaDouble();
      item.vmi_vl_unitario = unitario->ParaDouble();
      item.vmi_vl_item = valor.ParaDouble();
      itensProdutos.push_back(std::move(item));
      total += valor;
      if (total > kMaximoDinheiro) throw Erro("Total da venda acima do máximo do documento fiscal.");
    }
    itens.incluirVarios(itensProdutos);
    v.vmo_vl_venda = total.ParaDouble();

    TVendaMobileTransacaoDao transacoes(conexao);
    int numeroPagamento = 0;
    Currency pago;
    for (const JsonNo& elemento : listaPagamentos.itens()) {
      ++numeroPagamento;
      // A value that does not convert would leave the payment out of the sale.
      const std::optional<Currency> lido = Decimal(UtilsJson::getValuePath(elemento, "VALOR"));
      const std::string qual = std::to_string(numeroPagamento);
      if (!lido) throw Erro("Valor inválido para o pagamento " + qual + ".");
      // A negative line would be a negative receivable and show up as change on the document.
      if (*lido < Currency()) throw Erro("Valor negativo para o pagamento " + qual + ".");
      if (*lido > kMaximoDinheiro) throw Erro("Valor acima do máximo do documento fiscal para o pagamento " + qual + ".");
      // Stored, summed and compared as the sale stores it.
      const Currency valor = Centavos(*lido);
      const bool cartao = TextoCaminho(elemento, "TIPO") == "CARTAO";
      TVendaMobileTransacao pagamento = Pagamento(v, TextoCaminho(elemento, "BANDEIRA", "NAO INFORMADO"));
      pagamento.vmo_ds_prazo = cartao ? "011" : "001";
      pagamento.vmc_fl_tipo = TextoCaminho(elemento, "TIPO_CARTAO", "L");
      pagamento.vmc_cd_tipo_transacao = cartao ? 1 : 3;
      pagamento.vmc_cd_nsu = TextoCaminho(elemento, "NSU");
      pagamento.vmc_cd_nsu_autorizadora = TextoCaminho(elemento, "AUTORIZACAO");
      pagamento.vmc_vl_transacao = valor.ParaDouble();
      transacoes.incluir(pagamento);
      pago += valor;
      // The change (what is paid beyond the total) is a money field of the document too.
      if (pago > kMaximoDinheiro) throw Erro("Os pagamentos somam mais que o máximo do documento fiscal.");
    }
    // The authority refuses a document whose payments do not reach its total, and after the
    // commit the sale could not be undone. More than the total is the cash change.
    if (pago < Centavos(total)) {
      throw Erro("Os pagamentos somam " + FormatarMoeda(pago, 0) + " e não cobrem o total da venda de " +
                 FormatarMoeda(Centavos(total), 0) + ".");
    }

    const TVenda venda = GerarEEnderecar(conexao, pdv, v, consumidor.cliente, comprador);
    return RespostaComVenda(Concluir(conexao, transacao, pdv, venda, imprimir, true));
  });
}

std::string TVorzoBusiness::GerarVendaIdAbastecimento(std::string_view pacote) {
  TConexao& conexao = Conexao();
  return Atender(conexao, "GerarVendaIdAbastecimento", [&]() -> std::string {
    PontoDeVenda pdv = PontoDeVenda::Ler(conexao);
    const Pacote pacoteLido(pacote);
    if (!pacoteLido.Lido()) RecusarNumeroForaDoAlcance(pacote);
    const JsonNo& raiz = pacoteLido.Raiz();

    const int32_t registro = Inteiro(pacoteLido.Tag("ID_ABASTECIMENTO"));
    if (registro == 0) throw Erro(kIdNaoInformado);
    const TAbastecimento lido = TAbastecimentoDao(conexao).ConsultaAbastecimentoPorRegCBC(registro);
    if (lido.abt_cd_abastecimento == 0) throw Erro(kAbastecimentoNaoEncontrado);
    const Consumidor consumidor = LerConsumidor(conexao);
    const TFuncionario funcionario = pdv.contexto->FuncionarioPorReferencia(lido.abt_cd_funcionario);

    pdv.Exigir();
    const TProduto produto = ProdutoDoAbastecimento(pdv, lido);
    // The staged sale requires its employee.
    if (funcionario.fun_cd_funcionario == 0) throw Erro(kFuncionarioNaoEncontrado);
    const std::string idVendaXuliz = pacoteLido.Tag("ID_VENDA_XULIZ");
    const Comprador comprador = LerComprador(raiz, consumidor.cliente, false);

    TTransacao transacao(conexao);
    TVendaMobile v = IncluirVendaMobile(conexao, pacoteLido, pdv, consumidor.cliente, funcionario.fun_cd_funcionario,
                                        consumidor.prazo, {});
    const TAbastecimento abastecimento = Reservar(conexao, lido.abt_cd_abastecimento, pdv.marca);
    const TVendaMobileItem item = [&] {
      TVendaMobileItem i = ItemDoAbastecimento(v, abastecimento, produto);
      TVendaMobileItemDao(conexao).incluir(i);
      return i;
    }();
    v.vmo_vl_venda = item.vmi_vl_item;

    TVendaMobileTransacao pagamento = Pagamento(v, "XULIZ");
    pagamento.vmc_fl_tipo = "L";
    pagamento.vmc_cd_tipo_transacao = 1;
    pagamento.vmc_cd_nsu = pagamento.vmc_cd_nsu_autorizadora = idVendaXuliz;
    TVendaMobileTransacaoDao(conexao).incluir(pagamento);

    const TVenda venda = GerarEEnderecar(conexao, pdv, v, consumidor.cliente, comprador);
    return RespostaComVenda(Concluir(conexao, transacao, pdv, venda, true, true));
  });
}

void RegistrarOperacoesVenda() {
  RegistrarOperacao("GERAR_VENDA", [](TVorzoBusiness& n, std::string_view p) { return n.GerarVenda(p); });
  RegistrarOperacao("GERAR_VENDA_COMPLETA",
                    [](TVorzoBusiness& n, std::string_view p) { return n.GerarVendaCompleta(p); });
  RegistrarOperacao("GERAR_VENDA_ID_ABASTECIMENTO",
                    [](TVorzoBusiness& n, std::string_view p) { return n.GerarVendaIdAbastecimento(p); });
}

}  // namespace vorzo
