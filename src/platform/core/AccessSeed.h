#pragma once

// The seventeen functions the access-control component seeds when it creates its tables, in code
// order (code = position + 1). The client writes them; the Update Server accepts exactly those
// seed statements at a first start, so both read this one list.
namespace kv {

inline constexpr const char *kFuncoesSemente[] = {"ACESSO AO CADASTRO DE USUÁRIOS",
                                                  "INCLUIR USUÁRIOS",
                                                  "ALTERAR USUÁRIOS",
                                                  "EXCLUIR USUÁRIOS",
                                                  "REDEFINIR SENHAS DE OUTROS USUÁRIOS",
                                                  "ACESSO AO CADASTRO DE PERFIL",
                                                  "ALTERAR PERFIL",
                                                  "EXCLUIR PERFIL",
                                                  "INCLUIR PERFIL",
                                                  "ADICIONAR USUÁRIOS NO PERFIL",
                                                  "REMOVER USUÁRIOS DO PERFIL",
                                                  "ADICIONAR UMA PERMISSÃO AO PERFIL",
                                                  "REMOVER UMA PERMISSÃO DO PERFIL",
                                                  "ADICIONAR UM PEFIL AO USUÁRIO",
                                                  "REMOVER UM PEFIL DO USUÁRIO",
                                                  "ADICIONAR UMA PERMISSÃO AO USUÁRIO",
                                                  "REMOVER UMA PERMISSÃO DO USUÁRIO"};

} // namespace kv
