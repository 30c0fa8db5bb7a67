#!/usr/bin/env python3
"""Random tag and attribute structures (names, quoting, script types, branches
inside tags) with the oracle's answers, written to /tmp/rand_cases.json like
random_cases.py: python3 random_tag_cases.py SEED COUNT"""
import json,random,subprocess,sys
random.seed(int(sys.argv[1])); N=int(sys.argv[2])
STR=["a b","javascript:x","中文","<b>x</b>","\"q\"","'s'","a&b","x=1","/p?q=1#f","%41","","\\","onclick","title","href","style","a--b"]
NAMES=["href","title","onclick","style","src","data-x","xlink:href","srcset","value","my-url","class","onmouseover","type","ID"]
def attrval():
    parts=[]
    for _ in range(random.randint(0,3)):
        parts.append(random.choice(["{{.S}}","{{.T}}","{{.N}}","x","/","?","#","&amp;","&quot;"," ","{{if .B}}y{{end}}","{{if .B}}{{.S}}{{else}}z{{end}}","(","'","url(","\\\\"]))
    return "".join(parts)
def attr():
    n=random.choice(NAMES+["{{.S}}","{{.T}}"])
    q=random.choice(['"',"'",""])
    v=attrval()
    if q=="" and any(ch in v for ch in "\"'<=` "): v=v.replace('"','').replace("'",'').replace(' ','').replace('=','')
    r=random.random()
    if r<0.15: return " "+n
    if r<0.25: return " {{if .B}}"+n+"=\""+v+"\"{{end}}"
    return " "+n+"="+q+v+q
def tag():
    t=random.choice(["a","img","div","input","script","style","textarea","title","p","span"])
    s="<"+t+"".join(attr() for _ in range(random.randint(0,3)))+random.choice([">"," >","/>"])
    if t in ("script","style","textarea","title"):
        s+=random.choice(["{{.S}}","var a = {{.S}};","x{{.T}}y","p { c: {{.S}} }",""])+"</"+t+">"
    else:
        s+=random.choice(["{{.S}}","text","",random.choice(["<!--c-->","&lt;"])])+("</"+t+">" if random.random()<0.5 else "")
    return s
cases=[]
for i in range(N):
    t="".join(tag() for _ in range(random.randint(1,3)))
    d={"S":random.choice(STR),"T":random.choice(STR),"N":random.choice([0,7,-1]),"B":random.choice([True,False])}
    cases.append({"group":"random-tags","files":[["t",t]],"name":"t","data":d})
r=json.loads(subprocess.run(['go','run','.'],input=json.dumps(cases).encode(),capture_output=True,cwd=__import__('os').path.join(__import__('os').path.dirname(__import__('os').path.abspath(__file__)),'oracle')).stdout)
for c,x in zip(cases,r):
    if x["ok"]: c["want"]=x["out"]
    else: c["error"]=x["err"]
json.dump(cases,open('/tmp/rand_cases.json','w'),ensure_ascii=False)
print(sum(1 for c in cases if "want" in c),"ok",sum(1 for c in cases if "error" in c),"errors",file=sys.stderr)
