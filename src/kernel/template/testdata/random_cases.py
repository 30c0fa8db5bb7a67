#!/usr/bin/env python3
"""Random differential cases: writes random templates (many contexts, nested
control, several files) with random data, asks the oracle (oracle/main.go)
for Go's answer, and stores them in the case format of cases.json.

  python3 random_cases.py SEED COUNT          (writes /tmp/rand_cases.json)
  QUILLON_TEMPLATE_CASES=/tmp/rand_cases.json \\
      build/tools/quillon-render/quillon_render_cases_test --gtest_filter=*Recorded*
"""
import json,random,subprocess,sys,os
random.seed(int(sys.argv[1]) if len(sys.argv)>1 else 1)
N=int(sys.argv[2]) if len(sys.argv)>2 else 300
STR=["a b","javascript:alert(1)","中文 标题","<b>x</b>","\"q\"","'s'","a&b","x=1&y=2","/path?q=1#f","%41%zz","\u2028\u2029","\n\t\r","`tick`","${x}","a/b","</script>","-->","url(x)","expression(x)","#fff","10px","red","", " ", "http://ex.com/a b","mailto:x@y","\u0000", "\\", "a--b", "foo:bar"]
def data():
    return {"S":random.choice(STR),"T":random.choice(STR),"H":{"$html":random.choice(STR+["<i>it</i>","<a href=\"x\">l</a>","a &amp; b"])},
            "N":random.choice([0,1,-5,42,1234567]),"F":random.choice([0.5,1.0,1e21,1e-7,3.14159,-2.5,100000.0]),
            "B":random.choice([True,False]),"L":[random.choice(STR),random.choice([1,2.5,None,True]),random.choice(STR)],
            "M":{"k":random.choice(STR),"a":random.choice([1,"x",None])},"R":{"Name":random.choice(STR),"ID":random.choice(["1","22"])}}
ACT=["{{template \"p\" .S}}","{{template \"p\" .L}}","{{template \"q\" .}}","{{block \"b\" .N}}[{{.}}]{{end}}","{{$x := .S}}{{$x}}","{{range $i, $e := .L}}{{$i}}{{$e}}{{else}}E{{end}}","{{with .M}}{{.k}}{{else}}W{{end}}","{{if not .B}}n{{else if .S}}s{{end}}","{{printf \"%5.2f|%x|%-4d|%T\" .F .S .N .S}}","{{.L | len}}","{{index .M \"k\"}}","{{.R.ID | printf \"%s\"}}","{{.H | html}}","{{.H | urlquery}}","{{html .S .N}}","{{urlquery .S .S}}","{{.S}}","{{.T}}","{{.H}}","{{.N}}","{{.F}}","{{.B}}","{{.L}}","{{.M}}","{{.R}}","{{.R.Name}}","{{index .L 0}}","{{printf \"%v-%q\" .S .N}}",
     "{{len .L}}","{{.M.k}}","{{print .S .N}}","{{.S | html}}","{{.S | urlquery}}","{{js .S}}","{{if .B}}{{.S}}{{else}}{{.T}}{{end}}",
     "{{range .L}}{{.}}{{end}}","{{range $k, $v := .M}}{{$k}}{{$v}}{{end}}","{{with .S}}{{.}}{{end}}","{{- .S -}}","{{eq .N 1}}","{{and .B .S}}","{{or .S .T}}","{{slice .S 0 0}}","{{not .B}}"]
LIT=["a","x y","/","?","#","&","=","'","\"",";","(",")","<",">","\\","*","//","/*","*/","\n"," ","中","-","+",":","url(","<!--","-->","{", "}"]
def body(depth=0):
    out=""
    for _ in range(random.randint(1,4)):
        r=random.random()
        if r<0.45: out+=random.choice(ACT)
        elif r<0.8: out+=random.choice(LIT)
        elif depth<2: out+="{{if .B}}"+body(depth+1)+"{{end}}"
    return out
WRAP=["{}","<p>{}</p>","<a href=\"{}\">x</a>","<a href='{}'>x</a>","<a href={}>x</a>","<a title=\"{}\">x</a>","<a title={}>x</a>",
      "<a onclick=\"{}\">x</a>","<script>{}</script>","<script>var s = \"{}\";</script>","<script>var s = '{}';</script>",
      "<style>{}</style>","<style>p {{ x: \"{}\" }}</style>","<div style=\"{}\">x</div>","<div style=\"background: url({})\">x</div>",
      "<textarea>{}</textarea>","<title>{}</title>","<img srcset=\"{}\">","<a href=\"/x?q={}\">x</a>","<a href=\"/x#{}\">x</a>",
      "<!-- {} -->","<a {}>x</a>","<script>x = 1 / {} / 2</script>","<script>var r = /{}/;</script>"]
cases=[]
for i in range(N):
    w=random.choice(WRAP)
    t=w.replace("{{","\x01").replace("}}","\x02").replace("{}",body()).replace("\x01","{").replace("\x02","}")
    if random.random()<0.3:
        t=random.choice(WRAP).replace("{{","\x01").replace("}}","\x02").replace("{}",body()).replace("\x01","{").replace("\x02","}")+t
    files=[["t",t],["p","{{.}}"+random.choice(["","<b>","\"","'",";"])],["q","{{.S}}"+random.choice(["",'<a href="{{.T}}">','x'])]]
    cases.append({"group":"random","files":files,"name":"t","data":data()})
r=json.loads(subprocess.run(['go','run','.'],input=json.dumps(cases).encode(),capture_output=True,cwd=os.path.join(os.path.dirname(os.path.abspath(__file__)),'oracle')).stdout)
for c,x in zip(cases,r):
    if x["ok"]: c["want"]=x["out"]
    else: c["error"]=x["err"]
json.dump(cases,open('/tmp/rand_cases.json','w'),ensure_ascii=False)
print(sum(1 for c in cases if "want" in c),"ok",sum(1 for c in cases if "error" in c),"errors",file=sys.stderr)
