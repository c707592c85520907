// The server model of the EZForecourt stand-in: pumps, hoses, grades, deliveries, attendants,
// card clients and card reads as the tests set them, and the entry points the driver calls over
// them. Each call is recorded with its arguments; a result set for it by the test controls is
// given instead of the model's own, and nothing is then changed or filled.
#include "substitutos/ez/ModeloEz.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "forecourt/drivers/FuncoesFornecedores.hpp"
#include "platform/TextoCom.hpp"
#include "substitutos/Controle.hpp"

using vorzo::plataforma::TextoCom;
namespace pl = vorzo::plataforma;

namespace {

constexpr int32_t kNaoExiste = 2;  // OBJECT_DOES_NOT_EXIST_RESULT
constexpr int32_t kNaoLogado = 8;  // NOT_LOGGED_ON_RESULT
constexpr int32_t kJaLogado = 9;   // ALREADY_LOGGED_ON_RESULT

struct Bomba {
  int32_t id;
  int16_t estado;
  double volume, valor;
};
struct Grade {
  int32_t id;
  std::string codigo;
  int32_t tipo;
};
struct Atendente {
  int32_t id, numero;
  std::string nome, tag;
  int16_t a1, a2, b1, b2, habilitado;
};
struct ClienteCartao {
  int32_t id, numero;
  std::string nome, tag;
  int16_t habilitado;
  std::string placa;
  double limite = 0, validade = 0;
};
struct LeituraCartao {
  int32_t id, numero, bomba;
  int64_t tag;
  double hora;
};

struct Modelo {
  std::recursive_mutex m;
  std::vector<Bomba> bombas;
  std::vector<SubEzMangueira> mangueiras;
  std::vector<Grade> grades;
  std::vector<SubEzEntrega> entregas;
  std::vector<Atendente> atendentes;
  std::vector<ClienteCartao> clientes;
  std::vector<LeituraCartao> leituras;
  // The client ids logged on, in log-on order: the server holds one session per id, and a log-off
  // ends the library's latest.
  std::vector<int32_t> sessoes;
  int32_t totalMangueiras = -1;  // what GetHosesCount tells when 0 or more
  bool todasRespondem = false;    // an ordinal past the hoses answers a hose of its own
};

// The hose an ordinal past the real ones answers when every ordinal does: pump 0, physical 0.
constexpr int32_t kIdMangueiraAlem = 1000000000;

Modelo& M() {
  static Modelo m;
  return m;
}

std::string N(double v) {
  char b[64];
  auto r = std::to_chars(b, b + sizeof b, v);
  return std::string(b, r.ptr);
}
std::string N(int64_t v) { return std::to_string(v); }
std::string N(int32_t v) { return std::to_string(v); }
std::string N(int16_t v) { return std::to_string(v); }
std::string N(uint16_t v) { return std::to_string(v); }
std::string N(const char16_t* t) { return pl::TextoComParaUtf8(t); }

template <class... A>
std::string Args(const A&... a) {
  std::string r;
  ((r += (r.empty() ? "" : ",") + N(a)), ...);
  return r;
}

template <class T>
T* PorId(std::vector<T>& v, int32_t id) {
  for (T& x : v)
    if (x.id == id) return &x;
  return nullptr;
}
template <class T>
int32_t PorOrdinal(const std::vector<T>& v, int32_t ordinal, int32_t* pID) {
  if (ordinal < 1 || ordinal > static_cast<int32_t>(v.size())) return kNaoExiste;
  if (pID) *pID = v[ordinal - 1].id;
  return 0;
}
template <class T>
void Substituir(std::vector<T>& v, const T& x) {
  if (T* y = PorId(v, x.id))
    *y = x;
  else
    v.push_back(x);
}

void Texto(TextoCom* destino, const std::string& t) {
  if (destino) *destino = pl::AlocarTextoComUtf8(t);
}
template <class T>
void Por(T* p, T v) {
  if (p) *p = v;
}

#define REGISTRAR(nome, ...)                                      \
  std::lock_guard trava(M().m);                                   \
  const int32_t forcado = sub::Chamada(#nome, Args(__VA_ARGS__), -999999); \
  if (forcado != -999999) return forcado;
#define REGISTRAR_SEM_ARGS(nome)                                  \
  std::lock_guard trava(M().m);                                   \
  const int32_t forcado = sub::Chamada(#nome, "", -999999);       \
  if (forcado != -999999) return forcado;
#define CONFERIR(nome) static_assert(std::is_same_v<decltype(nome), vorzo::fornecedores::T##nome>);

}  // namespace

// ---- Test controls ----

SUB_EXPORTA void sub_ez_modelo_reiniciar() {
  std::lock_guard l(M().m);
  M().bombas.clear();
  M().mangueiras.clear();
  M().grades.clear();
  M().entregas.clear();
  M().atendentes.clear();
  M().clientes.clear();
  M().leituras.clear();
  M().sessoes.clear();
  M().totalMangueiras = -1;
  M().todasRespondem = false;
}
SUB_EXPORTA void sub_ez_total_mangueiras(int32_t total, int16_t todasRespondem) {
  std::lock_guard l(M().m);
  M().totalMangueiras = total;
  M().todasRespondem = todasRespondem != 0;
}
SUB_EXPORTA void sub_ez_bomba(int32_t id, int16_t estado, double volume, double valor) {
  std::lock_guard l(M().m);
  Substituir(M().bombas, Bomba{id, estado, volume, valor});
}
SUB_EXPORTA void sub_ez_mangueira(const SubEzMangueira* m) {
  std::lock_guard l(M().m);
  Substituir(M().mangueiras, *m);
}
SUB_EXPORTA void sub_ez_grade(int32_t id, const char* codigo, int32_t tipo) {
  std::lock_guard l(M().m);
  Substituir(M().grades, Grade{id, codigo, tipo});
}
SUB_EXPORTA void sub_ez_entrega(const SubEzEntrega* e) {
  std::lock_guard l(M().m);
  Substituir(M().entregas, *e);
}
SUB_EXPORTA void sub_ez_atendente(int32_t id, int32_t numero, const char* nome, const char* tag, int16_t a1, int16_t a2,
                                  int16_t b1, int16_t b2, int16_t habilitado) {
  std::lock_guard l(M().m);
  Substituir(M().atendentes, Atendente{id, numero, nome, tag, a1, a2, b1, b2, habilitado});
}
SUB_EXPORTA void sub_ez_cliente_cartao(int32_t id, int32_t numero, const char* nome, const char* tag,
                                       int16_t habilitado) {
  std::lock_guard l(M().m);
  Substituir(M().clientes, ClienteCartao{id, numero, nome, tag, habilitado, "", 0, 0});
}
SUB_EXPORTA void sub_ez_leitura_cartao(int32_t id, int32_t numero, int32_t bomba, int64_t tag, double hora) {
  std::lock_guard l(M().m);
  Substituir(M().leituras, LeituraCartao{id, numero, bomba, tag, hora});
}
SUB_EXPORTA int32_t sub_ez_estado(char* destino, int32_t tamanho) {
  std::lock_guard l(M().m);
  std::string t;
  for (const Atendente& a : M().atendentes)
    t += "A " + N(a.id) + " " + N(a.numero) + " " + a.nome + " " + a.tag + " " + N(a.a1) + " " + N(a.a2) + " " +
         N(a.b1) + " " + N(a.b2) + " " + N(a.habilitado) + "\n";
  for (const ClienteCartao& c : M().clientes)
    t += "C " + N(c.id) + " " + N(c.numero) + " " + c.nome + " " + c.tag + " " + N(c.habilitado) + " " + c.placa + " " +
         N(c.limite) + " " + N(c.validade) + "\n";
  for (const SubEzMangueira& h : M().mangueiras)
    t += "H " + N(h.id) + " " + N(h.preco1) + " " + N(h.preco2) + " " + N(h.preco3) + " " + N(h.preco4) + " " +
         N(h.habilitada) + "\n";
  for (const SubEzEntrega& e : M().entregas) t += "D " + N(e.id) + "\n";
  if (destino && tamanho > 0) {
    const std::size_t n = std::min<std::size_t>(t.size(), tamanho - 1);
    std::memcpy(destino, t.data(), n);
    destino[n] = '\0';
  }
  return static_cast<int32_t>(t.size());
}

// ---- Session ----

SUB_EXPORTA int32_t ClientLogonEx(int32_t ClientID, int16_t ClientType, TextoCom ServerName, uint16_t CallPortNo,
                                  uint16_t EventsPortNo, int32_t CallTimeout, int64_t Event, int64_t hWnd,
                                  int64_t wMsg) {
  REGISTRAR(ClientLogonEx, ClientID, ClientType, ServerName, CallPortNo, EventsPortNo, CallTimeout, Event, hWnd, wMsg)
  auto& s = M().sessoes;
  if (std::find(s.begin(), s.end(), ClientID) != s.end()) return kJaLogado;
  s.push_back(ClientID);
  return 0;
}
CONFERIR(ClientLogonEx)
SUB_EXPORTA int32_t ClientLogoff(void) {
  REGISTRAR_SEM_ARGS(ClientLogoff)
  if (M().sessoes.empty()) return kNaoLogado;
  M().sessoes.pop_back();
  return 0;
}
CONFERIR(ClientLogoff)
SUB_EXPORTA int32_t TestConnection(void) {
  REGISTRAR_SEM_ARGS(TestConnection)
  return 0;
}
CONFERIR(TestConnection)
SUB_EXPORTA int32_t SetDateTime(double DateTime) {
  // The clock moves: only the call is recorded, not the moment.
  (void)DateTime;
  REGISTRAR_SEM_ARGS(SetDateTime)
  return 0;
}
CONFERIR(SetDateTime)

// ---- Pumps ----

SUB_EXPORTA int32_t GetPumpsCount(int32_t* pCount) {
  REGISTRAR_SEM_ARGS(GetPumpsCount)
  Por(pCount, static_cast<int32_t>(M().bombas.size()));
  return 0;
}
CONFERIR(GetPumpsCount)
SUB_EXPORTA int32_t GetPumpStatus(int32_t ID, int16_t* pState, int16_t* pReservedFor, int32_t* pReservedBy,
                                  int32_t* pHoseID, int16_t* pHoseNumber, int32_t* pGradeID, TextoCom* pGradeName,
                                  TextoCom* pSmallintGradeName, int16_t* pPriceLevel, double* pPrice,
                                  double* pVolume, double* pValue, int16_t* pStackSize) {
  REGISTRAR(GetPumpStatus, ID)
  Bomba* b = PorId(M().bombas, ID);
  if (!b) return kNaoExiste;
  Por(pState, b->estado);
  Por<int16_t>(pReservedFor, 0);
  Por<int32_t>(pReservedBy, 0);
  Por<int32_t>(pHoseID, 0);
  Por<int16_t>(pHoseNumber, 0);
  Por<int32_t>(pGradeID, 0);
  Texto(pGradeName, "");
  Texto(pSmallintGradeName, "");
  Por<int16_t>(pPriceLevel, 1);
  Por<double>(pPrice, 0);
  Por(pVolume, b->volume);
  Por(pValue, b->valor);
  Por<int16_t>(pStackSize, 0);
  return 0;
}
CONFERIR(GetPumpStatus)
SUB_EXPORTA int32_t LoadPreset(int32_t ID, int16_t LimitType, double Value, int16_t Hose, int16_t PriceLevel) {
  REGISTRAR(LoadPreset, ID, LimitType, Value, Hose, PriceLevel)
  return PorId(M().bombas, ID) ? 0 : kNaoExiste;
}
CONFERIR(LoadPreset)
SUB_EXPORTA int32_t TagAuthorise(int32_t ID, int64_t Tag, int16_t LimitType, double Value, int16_t Hose,
                                 int16_t PriceLevel) {
  REGISTRAR(TagAuthorise, ID, Tag, LimitType, Value, Hose, PriceLevel)
  return PorId(M().bombas, ID) ? 0 : kNaoExiste;
}
CONFERIR(TagAuthorise)
SUB_EXPORTA int32_t Authorise(int32_t ID) {
  REGISTRAR(Authorise, ID)
  return 0;
}
CONFERIR(Authorise)
SUB_EXPORTA int32_t CancelAuthorise(int32_t ID) {
  REGISTRAR(CancelAuthorise, ID)
  return 0;
}
CONFERIR(CancelAuthorise)
SUB_EXPORTA int32_t TempStop(int32_t ID) {
  REGISTRAR(TempStop, ID)
  return 0;
}
CONFERIR(TempStop)

// ---- Hoses ----

SUB_EXPORTA int32_t GetHosesCount(int32_t* pCount) {
  REGISTRAR_SEM_ARGS(GetHosesCount)
  Por(pCount, M().totalMangueiras >= 0 ? M().totalMangueiras : static_cast<int32_t>(M().mangueiras.size()));
  return 0;
}
CONFERIR(GetHosesCount)
SUB_EXPORTA int32_t GetHoseByOrdinal(int32_t Index, int32_t* pID) {
  REGISTRAR(GetHoseByOrdinal, Index)
  if (M().todasRespondem && Index > static_cast<int32_t>(M().mangueiras.size())) {
    Por(pID, kIdMangueiraAlem);
    return 0;
  }
  return PorOrdinal(M().mangueiras, Index, pID);
}
CONFERIR(GetHoseByOrdinal)
SUB_EXPORTA int32_t GetHoseProperties(int32_t ID, int32_t* pNumber, int32_t* pPumpID, int32_t* pTankID,
                                      int32_t* pPhysicalNumber, double* pMtrTheoValue, double* pMtrTheoVolume,
                                      double* pMtrElecValue, double* pMtrElecVolume) {
  REGISTRAR(GetHoseProperties, ID)
  const SubEzMangueira alem{kIdMangueiraAlem, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  const SubEzMangueira* h = ID == kIdMangueiraAlem && M().todasRespondem ? &alem : PorId(M().mangueiras, ID);
  if (!h) return kNaoExiste;
  Por(pNumber, h->numero);
  Por(pPumpID, h->bomba);
  Por(pTankID, h->tanque);
  Por(pPhysicalNumber, h->fisico);
  Por<double>(pMtrTheoValue, 0);
  Por<double>(pMtrTheoVolume, 0);
  Por<double>(pMtrElecValue, 0);
  Por(pMtrElecVolume, h->volumeEletronico);
  return 0;
}
CONFERIR(GetHoseProperties)
SUB_EXPORTA int32_t GetHosePropertiesEx2(int32_t ID, int32_t* pNumber, int32_t* pPumpID, int32_t* pTankID,
                                         int32_t* pPhysicalNumber, double* pMtrTheoValue, double* pMtrTheoVolume,
                                         double* pMtrElecValue, double* pMtrElecVolume, int16_t* pUVEAntenna,
                                         double* pPrice1, double* pPrice2, int16_t* pEnabled) {
  REGISTRAR(GetHosePropertiesEx2, ID)
  SubEzMangueira* h = PorId(M().mangueiras, ID);
  if (!h) return kNaoExiste;
  Por(pNumber, h->numero);
  Por(pPumpID, h->bomba);
  Por(pTankID, h->tanque);
  Por(pPhysicalNumber, h->fisico);
  Por<double>(pMtrTheoValue, 0);
  Por<double>(pMtrTheoVolume, 0);
  Por<double>(pMtrElecValue, 0);
  Por(pMtrElecVolume, h->volumeEletronico);
  Por<int16_t>(pUVEAntenna, 0);
  Por(pPrice1, h->preco1);
  Por(pPrice2, h->preco2);
  Por(pEnabled, h->habilitada);
  return 0;
}
CONFERIR(GetHosePropertiesEx2)
SUB_EXPORTA int32_t SetHosePropertiesEx2(int32_t ID, int32_t Number, int32_t PumpID, int32_t TankID,
                                         int32_t PhysicalNumber, double MtrTheoValue, double MtrTheoVolume,
                                         double MtrElecValue, double MtrElecVolume, int16_t UVEAntenna, double Price1,
                                         double Price2, int16_t Enabled) {
  REGISTRAR(SetHosePropertiesEx2, ID, Number, PumpID, TankID, PhysicalNumber, MtrTheoValue, MtrTheoVolume,
            MtrElecValue, MtrElecVolume, UVEAntenna, Price1, Price2, Enabled)
  SubEzMangueira* h = PorId(M().mangueiras, ID);
  if (!h) return kNaoExiste;
  *h = SubEzMangueira{ID, Number, PumpID, TankID, PhysicalNumber, Price1, Price2, h->preco3, h->preco4,
                      MtrElecVolume, Enabled};
  return 0;
}
CONFERIR(SetHosePropertiesEx2)
SUB_EXPORTA int32_t GetHosePrices(int32_t ID, int16_t* pDurationType, int16_t* pPriceType, double* pPrice1,
                                  double* pPrice2) {
  REGISTRAR(GetHosePrices, ID)
  SubEzMangueira* h = PorId(M().mangueiras, ID);
  if (!h) return kNaoExiste;
  Por<int16_t>(pDurationType, 3);
  Por<int16_t>(pPriceType, 4);
  Por(pPrice1, h->preco1);
  Por(pPrice2, h->preco2);
  return 0;
}
CONFERIR(GetHosePrices)
SUB_EXPORTA int32_t SetHosePrices(int32_t ID, int16_t DurationType, int16_t PriceType, double Price1, double Price2) {
  REGISTRAR(SetHosePrices, ID, DurationType, PriceType, Price1, Price2)
  SubEzMangueira* h = PorId(M().mangueiras, ID);
  if (!h) return kNaoExiste;
  h->preco1 = Price1;
  h->preco2 = Price2;
  return 0;
}
CONFERIR(SetHosePrices)
SUB_EXPORTA int32_t GetHosePricesEx(int32_t ID, int16_t* pDurationType, int16_t* pPriceType, double* pPrice1,
                                    double* pPrice2, double* pPrice3, double* pPrice4) {
  REGISTRAR(GetHosePricesEx, ID)
  SubEzMangueira* h = PorId(M().mangueiras, ID);
  if (!h) return kNaoExiste;
  Por<int16_t>(pDurationType, 3);
  Por<int16_t>(pPriceType, 4);
  Por(pPrice1, h->preco1);
  Por(pPrice2, h->preco2);
  Por(pPrice3, h->preco3);
  Por(pPrice4, h->preco4);
  return 0;
}
CONFERIR(GetHosePricesEx)
SUB_EXPORTA int32_t SetHosePricesEx(int32_t ID, int16_t DurationType, int16_t PriceType, double Price1, double Price2,
                                    double Price3, double Price4) {
  REGISTRAR(SetHosePricesEx, ID, DurationType, PriceType, Price1, Price2, Price3, Price4)
  SubEzMangueira* h = PorId(M().mangueiras, ID);
  if (!h) return kNaoExiste;
  h->preco1 = Price1;
  h->preco2 = Price2;
  h->preco3 = Price3;
  h->preco4 = Price4;
  return 0;
}
CONFERIR(SetHosePricesEx)

// ---- Grades ----

SUB_EXPORTA int32_t GetGradesCount(int32_t* pCount) {
  REGISTRAR_SEM_ARGS(GetGradesCount)
  Por(pCount, static_cast<int32_t>(M().grades.size()));
  return 0;
}
CONFERIR(GetGradesCount)
SUB_EXPORTA int32_t GetGradeByOrdinal(int32_t Index, int32_t* pID) {
  REGISTRAR(GetGradeByOrdinal, Index)
  return PorOrdinal(M().grades, Index, pID);
}
CONFERIR(GetGradeByOrdinal)
SUB_EXPORTA int32_t GetGradePropertiesEx(int32_t ID, int32_t* pNumber, TextoCom* pName, TextoCom* pShortGradeName,
                                         TextoCom* pCode, int32_t* pType) {
  REGISTRAR(GetGradePropertiesEx, ID)
  Grade* g = PorId(M().grades, ID);
  if (!g) return kNaoExiste;
  Por(pNumber, g->id);
  Texto(pName, "GRADE" + N(g->id));
  Texto(pShortGradeName, "G" + N(g->id));
  Texto(pCode, g->codigo);
  Por(pType, g->tipo);
  return 0;
}
CONFERIR(GetGradePropertiesEx)

// ---- Deliveries ----

SUB_EXPORTA int32_t GetDeliveriesCount(int32_t* pCount) {
  REGISTRAR_SEM_ARGS(GetDeliveriesCount)
  Por(pCount, static_cast<int32_t>(M().entregas.size()));
  return 0;
}
CONFERIR(GetDeliveriesCount)
SUB_EXPORTA int32_t GetDeliveryByOrdinal(int32_t Index, int32_t* pID) {
  REGISTRAR(GetDeliveryByOrdinal, Index)
  return PorOrdinal(M().entregas, Index, pID);
}
CONFERIR(GetDeliveryByOrdinal)
SUB_EXPORTA int32_t GetDeliveryPropertiesEx3(int32_t ID, int32_t* pHoseID, int16_t* pState, int16_t* pType,
                                             double* pVolume, int16_t* pPriceLevel, double* pPrice, double* pValue,
                                             double* pVolume2, double* pCompletedDT, int32_t* pLockedBy,
                                             int32_t* pReservedBy, int32_t* pAttendantID, int32_t* pAge,
                                             double* pClearedDT, double* pOldVolumeETot, double* pOldVolume2ETot,
                                             double* pOldValueETot, double* pNewVolumeETot, double* pNewVolume2ETot,
                                             double* pNewValueETot, int64_t* pTag, int32_t* pDuration,
                                             int32_t* CardClientID) {
  REGISTRAR(GetDeliveryPropertiesEx3, ID)
  SubEzEntrega* e = PorId(M().entregas, ID);
  if (!e) return kNaoExiste;
  Por(pHoseID, e->mangueira);
  Por(pState, e->estado);
  Por(pType, e->tipo);
  Por(pVolume, e->volume);
  Por(pPriceLevel, e->nivelPreco);
  Por(pPrice, e->preco);
  Por(pValue, e->valor);
  Por(pVolume2, e->volume2);
  Por(pCompletedDT, e->concluida);
  Por<int32_t>(pLockedBy, 0);
  Por<int32_t>(pReservedBy, 0);
  Por(pAttendantID, e->atendente);
  Por<int32_t>(pAge, 0);
  Por<double>(pClearedDT, 0);
  Por(pOldVolumeETot, e->volumeAntigo);
  Por(pOldVolume2ETot, e->volume2Antigo);
  Por(pOldValueETot, e->valorAntigo);
  Por(pNewVolumeETot, e->volumeNovo);
  Por(pNewVolume2ETot, e->volume2Novo);
  Por(pNewValueETot, e->valorNovo);
  Por(pTag, e->tag);
  Por(pDuration, e->duracao);
  Por(CardClientID, e->clienteCartao);
  return 0;
}
CONFERIR(GetDeliveryPropertiesEx3)
SUB_EXPORTA int32_t LockDelivery(int32_t ID) {
  REGISTRAR(LockDelivery, ID)
  return PorId(M().entregas, ID) ? 0 : kNaoExiste;
}
CONFERIR(LockDelivery)
SUB_EXPORTA int32_t ClearDelivery(int32_t ID, int16_t DelType) {
  REGISTRAR(ClearDelivery, ID, DelType)
  auto& v = M().entregas;
  auto it = std::find_if(v.begin(), v.end(), [ID](const SubEzEntrega& e) { return e.id == ID; });
  if (it == v.end()) return kNaoExiste;
  v.erase(it);
  return 0;
}
CONFERIR(ClearDelivery)

// ---- Attendants ----

SUB_EXPORTA int32_t GetAttendantsCount(int32_t* pCount) {
  REGISTRAR_SEM_ARGS(GetAttendantsCount)
  Por(pCount, static_cast<int32_t>(M().atendentes.size()));
  return 0;
}
CONFERIR(GetAttendantsCount)
SUB_EXPORTA int32_t GetAttendantByOrdinal(int32_t Index, int32_t* pID) {
  REGISTRAR(GetAttendantByOrdinal, Index)
  return PorOrdinal(M().atendentes, Index, pID);
}
CONFERIR(GetAttendantByOrdinal)
SUB_EXPORTA int32_t GetAttendantProperties(int32_t ID, int32_t* pNumber, TextoCom* pName, TextoCom* pShortName,
                                           TextoCom* pPassword, TextoCom* pTag) {
  REGISTRAR(GetAttendantProperties, ID)
  Atendente* a = PorId(M().atendentes, ID);
  if (!a) return kNaoExiste;
  Por(pNumber, a->numero);
  Texto(pName, a->nome);
  Texto(pShortName, a->nome);
  Texto(pPassword, "");
  Texto(pTag, a->tag);
  return 0;
}
CONFERIR(GetAttendantProperties)
SUB_EXPORTA int32_t GetAttendantPropertiesEx(int32_t ID, int32_t* pNumber, TextoCom* pName, TextoCom* pShortName,
                                             TextoCom* pPassword, TextoCom* pTag, int16_t* pShiftAStart,
                                             int16_t* pShiftAEnd, int16_t* pShiftBStart, int16_t* pShiftBEnd,
                                             int16_t* pEnabled) {
  REGISTRAR(GetAttendantPropertiesEx, ID)
  Atendente* a = PorId(M().atendentes, ID);
  if (!a) return kNaoExiste;
  Por(pNumber, a->numero);
  Texto(pName, a->nome);
  Texto(pShortName, a->nome);
  Texto(pPassword, "");
  Texto(pTag, a->tag);
  Por(pShiftAStart, a->a1);
  Por(pShiftAEnd, a->a2);
  Por(pShiftBStart, a->b1);
  Por(pShiftBEnd, a->b2);
  Por(pEnabled, a->habilitado);
  return 0;
}
CONFERIR(GetAttendantPropertiesEx)
// Setting an id the server lacks creates that attendant, as the vendor's server does.
SUB_EXPORTA int32_t SetAttendantProperties(int32_t ID, int32_t Number, TextoCom Name, TextoCom ShortName,
                                           TextoCom Password, TextoCom Tag) {
  REGISTRAR(SetAttendantProperties, ID, Number, Name, ShortName, Password, Tag)
  Substituir(M().atendentes, Atendente{ID, Number, N(Name), N(Tag), 0, 0, 0, 0, 1});
  return 0;
}
CONFERIR(SetAttendantProperties)
SUB_EXPORTA int32_t SetAttendantPropertiesEx(int32_t ID, int32_t Number, TextoCom Name, TextoCom ShortName,
                                             TextoCom Password, TextoCom Tag, int16_t ShiftAStart, int16_t ShiftAEnd,
                                             int16_t ShiftBStart, int16_t ShiftBEnd, int16_t Enabled) {
  REGISTRAR(SetAttendantPropertiesEx, ID, Number, Name, ShortName, Password, Tag, ShiftAStart, ShiftAEnd, ShiftBStart,
            ShiftBEnd, Enabled)
  Substituir(M().atendentes,
             Atendente{ID, Number, N(Name), N(Tag), ShiftAStart, ShiftAEnd, ShiftBStart, ShiftBEnd, Enabled});
  return 0;
}
CONFERIR(SetAttendantPropertiesEx)
SUB_EXPORTA int32_t DeleteAttendant(int32_t ID) {
  REGISTRAR(DeleteAttendant, ID)
  auto& v = M().atendentes;
  auto it = std::find_if(v.begin(), v.end(), [ID](const Atendente& a) { return a.id == ID; });
  if (it == v.end()) return kNaoExiste;
  v.erase(it);
  return 0;
}
CONFERIR(DeleteAttendant)

// ---- Card clients ----

SUB_EXPORTA int32_t GetCardClientsCount(int32_t* Count) {
  REGISTRAR_SEM_ARGS(GetCardClientsCount)
  Por(Count, static_cast<int32_t>(M().clientes.size()));
  return 0;
}
CONFERIR(GetCardClientsCount)
SUB_EXPORTA int32_t GetCardClientByOrdinal(int32_t Index, int32_t* ID) {
  REGISTRAR(GetCardClientByOrdinal, Index)
  return PorOrdinal(M().clientes, Index, ID);
}
CONFERIR(GetCardClientByOrdinal)
SUB_EXPORTA int32_t GetCardClientProperties(int32_t ID, int32_t* pNumber, TextoCom* pName, TextoCom* pTag,
                                            int16_t* pEnabled) {
  REGISTRAR(GetCardClientProperties, ID)
  ClienteCartao* c = PorId(M().clientes, ID);
  if (!c) return kNaoExiste;
  Por(pNumber, c->numero);
  Texto(pName, c->nome);
  Texto(pTag, c->tag);
  Por(pEnabled, c->habilitado);
  return 0;
}
CONFERIR(GetCardClientProperties)
SUB_EXPORTA int32_t SetCardClientPropertiesEx2(int32_t ID, int32_t Number, TextoCom Name, TextoCom Tag,
                                               int16_t Enabled, int16_t PriceLevel, TextoCom Plate, int16_t GradeType,
                                               int16_t CardType, int16_t LimitType, double Limit, int16_t EntryType,
                                               double ExpirationDate, int64_t ParentID) {
  REGISTRAR(SetCardClientPropertiesEx2, ID, Number, Name, Tag, Enabled, PriceLevel, Plate, GradeType, CardType,
            LimitType, Limit, EntryType, ExpirationDate, ParentID)
  Substituir(M().clientes, ClienteCartao{ID, Number, N(Name), N(Tag), Enabled, N(Plate), Limit, ExpirationDate});
  return 0;
}
CONFERIR(SetCardClientPropertiesEx2)

// ---- Card reads ----

SUB_EXPORTA int32_t GetCardReadsCount(int32_t* Count) {
  REGISTRAR_SEM_ARGS(GetCardReadsCount)
  Por(Count, static_cast<int32_t>(M().leituras.size()));
  return 0;
}
CONFERIR(GetCardReadsCount)
SUB_EXPORTA int32_t GetCardReadByOrdinal(int32_t Index, int32_t* pID) {
  REGISTRAR(GetCardReadByOrdinal, Index)
  return PorOrdinal(M().leituras, Index, pID);
}
CONFERIR(GetCardReadByOrdinal)
SUB_EXPORTA int32_t GetCardReadProperties(int32_t ID, int32_t* pNumber, TextoCom* pName, int32_t* PumpID,
                                          int16_t* pCardType, int32_t* ParentID, int64_t* pTag, double* pTimeStamp) {
  REGISTRAR(GetCardReadProperties, ID)
  LeituraCartao* l = PorId(M().leituras, ID);
  if (!l) return kNaoExiste;
  Por(pNumber, l->numero);
  Texto(pName, "");
  Por(PumpID, l->bomba);
  Por<int16_t>(pCardType, 1);
  Por<int32_t>(ParentID, 0);
  Por(pTag, l->tag);
  Por(pTimeStamp, l->hora);
  return 0;
}
CONFERIR(GetCardReadProperties)
SUB_EXPORTA int32_t DeleteCardRead(int32_t ID) {
  REGISTRAR(DeleteCardRead, ID)
  auto& v = M().leituras;
  auto it = std::find_if(v.begin(), v.end(), [ID](const LeituraCartao& l) { return l.id == ID; });
  if (it == v.end()) return kNaoExiste;
  v.erase(it);
  return 0;
}
CONFERIR(DeleteCardRead)
