#pragma once
// The identity of this machine: machine id, host name, network adapters, connectivity, debugger.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

struct ifaddrs;

namespace vorzo::plataforma {

struct AdaptadorRede {
  unsigned indice = 0;  // the kernel's interface index
  std::string nome;
  std::vector<unsigned char> enderecoFisico;
  std::vector<std::string> ipv4;  // dotted texts, in the order the system gives them
};

class IMaquina {
 public:
  virtual ~IMaquina() = default;
  // The machine id as 8-4-4-4-12 lower-case hexadecimal digits; empty when there is none.
  virtual std::string IdentificadorMaquina() = 0;
  // Throws vorzo::Erro when the system refuses.
  virtual std::string NomeComputador() = 0;
  // Every adapter except loopback, in ascending interface index (the order stays the same from
  // one start to the next, so the device key built from the first one does not wander).
  // Throws vorzo::Erro when the list cannot be read.
  virtual std::vector<AdaptadorRede> Adaptadores() = 0;
  // A default route exists through an interface that is up and is not loopback.
  virtual bool ConectadoInternet() = 0;
  // A debugger (or any tracer) is attached to this process.
  virtual bool DepuradorPresente() = 0;
};

// The real machine. Files (/etc/machine-id, /proc/net/route, /proc/self/status, /sys/class/net)
// are read under `raiz`, so tests can point it at a prepared folder.
class MaquinaLinux : public IMaquina {
 public:
  explicit MaquinaLinux(std::filesystem::path raiz = "/");
  std::string IdentificadorMaquina() override;
  std::string NomeComputador() override;
  std::vector<AdaptadorRede> Adaptadores() override;
  bool ConectadoInternet() override;
  bool DepuradorPresente() override;

 private:
  std::filesystem::path raiz_;
};

// The 32 hexadecimal digits of a machine-id file as 8-4-4-4-12 lower case; empty when the text
// (blanks and line breaks aside) is not exactly 32 hexadecimal digits.
std::string FormatarIdentificadorMaquina(std::string_view conteudo);

// The adapters of a getifaddrs list: one per interface that has a link-level entry, loopback
// left out, IPv4 addresses attached by name (address labels such as "eth0:1" go to "eth0"),
// sorted by interface index.
std::vector<AdaptadorRede> AdaptadoresDe(const ifaddrs* lista);

// The interfaces that carry an active default route in the text of /proc/net/route.
std::vector<std::string> InterfacesRotaPadrao(std::string_view rotas);

}  // namespace vorzo::plataforma
