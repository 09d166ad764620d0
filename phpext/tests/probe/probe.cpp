// Test extension that sets the engine's AST hook before plix loads. It counts the scripts it sees and how many of
// them have a first top-level return whose value is a call, so tests can tell that plix ran first and chained on.
// With PLIX_PROBE_REPORT set it says at shutdown whether the hook was handed back to it.

extern "C" {
#include "php.h"
#include "Zend/zend_ast.h"
}

#include <cstdio>
#include <cstdlib>

namespace {

zend_long seenScripts = 0;
zend_long seenCallReturns = 0;
zend_ast_process_t previousAstProcess = nullptr;

}  // namespace

static void probe_ast_process(zend_ast* ast) {
    if (ast != nullptr && ast->kind == ZEND_AST_STMT_LIST) {
        ++seenScripts;
        zend_ast_list* list = zend_ast_get_list(ast);
        for (uint32_t i = 0; i < list->children; ++i) {
            zend_ast* child = list->child[i];
            if (child != nullptr && child->kind == ZEND_AST_RETURN) {
                if (child->child[0] != nullptr && child->child[0]->kind == ZEND_AST_CALL) {
                    ++seenCallReturns;
                }
                break;
            }
        }
    }
    if (previousAstProcess != nullptr) {
        previousAstProcess(ast);
    }
}

PHP_FUNCTION(plix_probe_counts) {
    ZEND_PARSE_PARAMETERS_NONE();
    array_init(return_value);
    add_assoc_long(return_value, "scripts", seenScripts);
    add_assoc_long(return_value, "call_returns", seenCallReturns);
}

ZEND_BEGIN_ARG_INFO_EX(arginfo_plix_probe_counts, 0, 0, 0)
ZEND_END_ARG_INFO()

static const zend_function_entry probe_functions[] = {PHP_FE(plix_probe_counts, arginfo_plix_probe_counts) PHP_FE_END};

PHP_MINIT_FUNCTION(plix_probe) {
    previousAstProcess = zend_ast_process;
    zend_ast_process = probe_ast_process;
    return SUCCESS;
}

PHP_MSHUTDOWN_FUNCTION(plix_probe) {
    if (std::getenv("PLIX_PROBE_REPORT") != nullptr) {
        std::fprintf(stderr, "probe hook at shutdown: %s\n", zend_ast_process == probe_ast_process ? "own" : "foreign");
    }
    zend_ast_process = previousAstProcess;
    return SUCCESS;
}

extern "C" {

zend_module_entry plix_probe_module_entry = {
    STANDARD_MODULE_HEADER,
    "plix_probe",
    probe_functions,
    PHP_MINIT(plix_probe),
    PHP_MSHUTDOWN(plix_probe),
    nullptr,
    nullptr,
    nullptr,
    "1.0.0",
    STANDARD_MODULE_PROPERTIES,
};

}  // extern "C"

ZEND_GET_MODULE(plix_probe)
